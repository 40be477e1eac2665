// Identification against the simulated instrument.
#include "TavrelCOM.h"
#include "clock.h"
#include "engine/port_list.h"
#include "pty_pair.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const unsigned PORT = 8;

struct IdentifyCase {
    const char *label;
    std::vector<std::string> options;
    const char *name;
    const char *trailer;
    bool accepted;
    std::vector<std::string> reports; // the instrument must have reported these
};

const IdentifyCase CASES[] = {
    {"NameAndTrailerAccepted",
     {"--name", "Meter", "--trailer", "OK"},
     "Meter",
     "OK",
     true,
     {"RX VER"}},
    {"NameOnlyAccepted", {"--name", "Meter", "--trailer", "X"}, "Meter", nullptr, true, {"RX VER"}},
    {"TrailerMismatchRejected",
     {"--name", "Meter", "--trailer", "OK"},
     "Meter",
     "OTHER",
     false,
     {"RX VER"}},
    {"WrongNameRejected", {"--name", "Other"}, "Meter", nullptr, false, {"RX VER"}},
    {"LaterLineRevokes",
     {"--line", "VER Meter 1.2.3 A", "--line", "VER Other 2.0.0 B"},
     "Meter",
     "A",
     false,
     {"RX VER"}},
    {"ContinuationIsFollowed",
     {"--name", "Meter", "--continuation", "--eak-line", "VER Extra 1.0.0"},
     "Meter",
     nullptr,
     true,
     {"RX VER", "RX EAK", "TX EAK END"}},
    // Nothing is heard at 9600: the second pass at 19200 decides.
    {"FallbackTo19200",
     {"--name", "Meter", "--hear", "19200"},
     "Meter",
     nullptr,
     true,
     {"BAUD 19200", "RX VER"}},
    {"FallbackThenRejected",
     {"--name", "Other", "--hear", "19200"},
     "Meter",
     nullptr,
     false,
     {"BAUD 19200", "RX VER"}},
    {"SilenceRejected", {"--hear", "never"}, "Meter", nullptr, false, {"BAUD 19200"}},
};

// Cases print as their label in test output.
void PrintTo(const IdentifyCase &c, std::ostream *out) {
    *out << c.label;
}

struct IdentifyTest : ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyTest, VerdictAndWhatTheInstrumentSaw) {
    const IdentifyCase &c = GetParam();
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, c.options));
    setenv("TAVRELCOM_COM8", sim.path.c_str(), 1);
    void *handle = TavrelCOMOpen(PORT, c.name, c.trailer);
    EXPECT_EQ(handle != nullptr, c.accepted);
    for (const std::string &report : c.reports)
        EXPECT_TRUE(SimReported(&sim, report, 5000)) << report;
    if (handle != nullptr) {
        ASSERT_EQ(TavrelCOMWrite(handle, "PING\r"), 1);
        char line[64];
        ASSERT_TRUE(WaitUntil(
            [&] { return TavrelCOMRead(handle, line, sizeof line) && std::string(line) == "PONG"; },
            5000));
        TavrelCOMClose(handle);
    } else {
        EXPECT_EQ(NewestPort(), nullptr);
        void *again = TavrelCOMOpen(PORT, nullptr, nullptr); // the tty is free again
        EXPECT_NE(again, nullptr);
        TavrelCOMClose(again);
    }
    StopSim(&sim);
}

INSTANTIATE_TEST_SUITE_P(Instrument, IdentifyTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<IdentifyCase> &info) {
                             return std::string(info.param.label);
                         });

// Without strings there is no dialogue: the instrument hears nothing.
TEST(Identify, NoStringsMeansNothingSent) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {}));
    setenv("TAVRELCOM_COM8", sim.path.c_str(), 1);
    void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    Sleep(300);
    SendSimCommand(&sim, "stats");
    EXPECT_TRUE(SimReported(&sim, "STATS rx=0 esc=0 lines=0", 5000));
    TavrelCOMClose(handle);
    StopSim(&sim);
}

// The far end as an instrument on a 9600-baud line: it hears the query,
// then sends its reply one byte every 1.04 ms.
const std::chrono::microseconds BYTE_TIME_9600(1042);

void AnswerAtLinePace(const PtyPair &pty, const std::string &reply) {
    if (ReadFarEnd(pty, 5, 10000) != "\nVER\n")
        return;
    auto due = std::chrono::steady_clock::now();
    for (char c : reply) {
        due += BYTE_TIME_9600;
        std::this_thread::sleep_until(due);
        if (write(pty.master, &c, 1) != 1)
            return;
    }
}

// A ten-line reply at the line's pace: the trailer alone is asked for, so the
// last version line decides and every line must have been examined; nothing
// more is sent once the end line came. How long the open took beside the
// wire time of the reply is recorded; bench/ has the figures.
TEST(Identify, TenLineReplyAtTheLinesPace) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(PORT, pty);
    std::string reply;
    for (int i = 0; i < 9; ++i)
        reply += "VER Meter 1.2." + std::to_string(i) + (i == 8 ? " LAST\n" : " MORE\n");
    reply += "VER END 0\n";
    std::thread instrument(AnswerAtLinePace, std::cref(pty), std::cref(reply));
    auto start = std::chrono::steady_clock::now();
    void *handle = TavrelCOMOpen(PORT, nullptr, "LAST");
    long long openMs = ElapsedMs(start);
    instrument.join();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(DrainFarEnd(pty, 200), "") << "a second query or a continuation went out";
    RecordProperty("open_ms", int(openMs));
    RecordProperty("wire_ms", int((reply.size() + 5) * BYTE_TIME_9600.count() / 1000));
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

} // namespace
