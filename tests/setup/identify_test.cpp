// Identification against the simulated instrument.
#include "TavrelCOM.h"
#include "clock.h"
#include "engine/port_list.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <string>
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

} // namespace
