// The simulated instrument driven end to end, as a host on its pty would.
#include "case_name.h"
#include "host_tty.h"
#include "pattern.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifndef TAVREL_SIM_PATH
// Used when the build defines no path. SimBinary still prefers the TAVREL_SIM environment variable
// over either.
#define TAVREL_SIM_PATH "tavrel-sim"
#endif

namespace {

// TAVREL_SIM in the environment points the tests at another build of the instrument.
std::string SimBinary() {
    const char *program = std::getenv("TAVREL_SIM");
    return program != nullptr ? program : TAVREL_SIM_PATH;
}

// Starts the instrument without waiting for READY, for runs that end before it.
bool LaunchSim(ChildProcess *sim, const std::vector<std::string> &args) {
    // The program path goes first because it fills argv[0]; the options follow it.
    std::vector<std::string> argv = {SimBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartChild(sim, argv);
}

// Bytes for a failure message: control and high bytes as \xNN, cut after 200.
std::string Printable(const std::string &bytes) {
    std::string text;
    char hex[8];
    for (char byte : bytes) {
        // Without the cast a negative char would be widened with its sign, and 0xFE would print as
        // \xFFFFFFFE instead of \xFE.
        unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f) {
            text.push_back(byte);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    // The limit counts the escaped text, where a byte shown as hex takes four characters, so 51
    // NUL bytes already exceed it.
    return text.size() > 200 ? text.substr(0, 200) + "..." : text;
}

// A fresh path in the temporary directory, unique to this process and call.
std::string TempPath(const std::string &stem) {
    // The pid separates test processes running side by side, and the counter separates calls
    // within one. Nothing is created here, so the caller removes whatever it puts at the path.
    static int serial = 0;
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/tavrel-sim-test-" +
           std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + stem;
}

// Uses lstat because the link itself is in question: once its target is gone, stat would fail and
// a link left behind would look removed. A missing path gives false.
bool IsSymlink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// One exchange with the instrument. An empty expect means the host has nothing to read yet, as
// after sending only PI of PING; an unwanted reply then turns up in a later step.
struct Step {
    std::string send;
    std::string expect; // exact bytes the host must read next
};

struct DialogueCase {
    const char *name;
    std::vector<std::string> args;
    std::string replyFile; // written to a file and passed as --reply-file when not empty
    // Must agree with any --eol in args. It is used only for the reply to the closing PING, since
    // the steps spell out their own line ends.
    std::string eol;
    std::vector<Step> steps;
};

void PrintTo(const DialogueCase &c, std::ostream *os) {
    *os << c.name;
}

// Has to stand before DIALOGUE_CASES, which copies it: globals in one source file are initialized
// in the order they are defined.
const std::string LONG_A(5000, 'A');

// With --continuation a VER allows one EAK; a second is unknown until the next VER. COUNT includes
// its own line, so PING and COUNT with their line ends give 6 + 7 = 13. The 5000 letters are cut
// once, hence two question marks. During a hold the instrument still answers, so PONG stands
// between XOFF (\x13) and XON (\x11).
const DialogueCase DIALOGUE_CASES[] = {
    {"DefaultReply", {}, "", "\r\n", {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 0\r\n"}}},
    {"NameVersionTrailer",
     {"--name", "TAVREL", "--version", "2.10.3", "--trailer", "SN 0042"},
     "",
     "\r\n",
     {{"VER\r\n", "VER TAVREL 2.10.3 SN 0042\r\nVER END 0\r\n"}}},
    {"InlineOptionValues",
     {"--name=ABC", "--version=0.0.1"},
     "",
     "\r\n",
     {{"VER\r\n", "VER ABC 0.0.1\r\nVER END 0\r\n"}}},
    {"ExactLinesInOrder",
     {"--line", "VER FIRST", "--line", "VER SECOND 1.2", "--name", "IGNORED"},
     "",
     "\r\n",
     {{"VER\r\n", "VER FIRST\r\nVER SECOND 1.2\r\nVER END 0\r\n"}}},
    {"ContinuationWithEakLines",
     {"--continuation", "--eak-line", "EAK ONE", "--eak-line", "EAK TWO"},
     "",
     "\r\n",
     {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 1\r\n"},
      {"EAK\r\n", "EAK ONE\r\nEAK TWO\r\nEAK END\r\n"},
      {"EAK\r\n", "?\r\n"},
      {"VER\r\n", "VER SIM 1.0.0\r\nVER END 1\r\n"},
      {"EAK\r\n", "EAK ONE\r\nEAK TWO\r\nEAK END\r\n"}}},
    {"ContinuationWithoutEakLines",
     {"--continuation"},
     "",
     "\r\n",
     {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 1\r\n"}, {"EAK\r\n", "EAK END\r\n"}}},
    {"EakBeforeVerIsUnknown", {"--continuation"}, "", "\r\n", {{"EAK\r\n", "?\r\n"}}},
    {"EakWithoutContinuation",
     {},
     "",
     "\r\n",
     {{"VER\r\n", "VER SIM 1.0.0\r\nVER END 0\r\n"}, {"EAK\r\n", "?\r\n"}}},
    {"EolLf", {"--eol", "lf"}, "", "\n", {{"VER\r\n", "VER SIM 1.0.0\nVER END 0\n"}}},
    {"EolCr", {"--eol", "cr"}, "", "\r", {{"VER\n", "VER SIM 1.0.0\rVER END 0\r"}}},
    {"PingEchoUnknown",
     {},
     "",
     "\r\n",
     {{"PING\r\n", "PONG\r\n"},
      {"ECHO hello world\r\n", "hello world\r\n"},
      {"ECHO\r\n", "\r\n"},
      {"FOO\r\n", "?\r\n"},
      {"ping\r\n", "?\r\n"}}},
    {"EchoUnknownLines",
     {"--echo"},
     "",
     "\r\n",
     {{"FOO BAR\r\n", "FOO BAR\r\n"}, {"PING\r\n", "PONG\r\n"}}},
    {"RunOfLineEndsIsOne",
     {},
     "",
     "\r\n",
     {{"PING\r\r\n\nPING\n\rPING\r", "PONG\r\nPONG\r\nPONG\r\n"}, {"\r\n\r\n", ""}}},
    {"LineSplitAcrossWrites", {}, "", "\r\n", {{"PI", ""}, {"NG\r\n", "PONG\r\n"}}},
    {"EscIsNotPartOfALine", {}, "", "\r\n", {{"\x1bPI\x1bNG\r\n", "PONG\r\n"}}},
    {"BinaryEcho",
     {},
     "",
     "\r\n",
     {{std::string("ECHO \x80\xff\x00z\r\n", 10), std::string("\x80\xff\x00z\r\n", 6)}}},
    {"CountHeardBytes", {}, "", "\r\n", {{"PING\r\n", "PONG\r\n"}, {"COUNT\r\n", "COUNT 13\r\n"}}},
    {"HoldSendsXoffThenXon", {}, "", "\r\n", {{"HOLD 100\r\n", "\x13\x11"}}},
    {"LinesAnsweredWhileHolding", {}, "", "\r\n", {{"HOLD 1500\r\nPING\r\n", "\x13PONG\r\n\x11"}}},
    {"SmallBlock", {}, "", "\r\n", {{"BLOCK 10\r\n", PatternBytes(10, 3)}, {"BLOCK 0\r\n", ""}}},
    {"BadNumbersAreUnknown",
     {},
     "",
     "\r\n",
     {{"HOLD x\r\n", "?\r\n"},
      {"BLOCK -1\r\n", "?\r\n"},
      {"BLOCK 99999999999\r\n", "?\r\n"},
      {"HOLD \r\n", "?\r\n"}}},
    {"LongLineIsCut", {}, "", "\r\n", {{LONG_A + "\r\n", "?\r\n?\r\n"}}},
    {"ReplyFileHostileBytes",
     {},
     std::string("VER \x00\xff\x80 X\x01\x00", 11),
     "\r\n",
     {{"VER\r\n", std::string("VER \x00\xff\x80 X\x01\x00", 11)}}},
    {"ReplyFileLongLine",
     {},
     LONG_A + LONG_A + "\r\n",
     "\r\n",
     {{"VER\r\n", LONG_A + LONG_A + "\r\n"}}},
    {"ReplyFileWithContinuation",
     {"--continuation"},
     "VER X 1\r\nVER END 1\r\n",
     "\r\n",
     {{"VER\r\n", "VER X 1\r\nVER END 1\r\n"}, {"EAK\r\n", "EAK END\r\n"}}},
};

class Dialogue : public testing::TestWithParam<DialogueCase> {};

// Sets *file only when the case has reply bytes, so an empty name afterwards tells the caller
// there is nothing to unlink.
std::vector<std::string> DialogueArgs(const DialogueCase &dc, std::string *file) {
    std::vector<std::string> args = dc.args;
    if (!dc.replyFile.empty()) {
        *file = TempPath("reply");
        // The file is written and closed before the instrument starts, so the whole reply is there
        // when it is read.
        FILE *f = std::fopen(file->c_str(), "wb");
        std::fwrite(dc.replyFile.data(), 1, dc.replyFile.size(), f);
        std::fclose(f);
        args.push_back("--reply-file");
        args.push_back(*file);
    }
    return args;
}

TEST_P(Dialogue, HostReadsExactReply) {
    const DialogueCase &dc = GetParam();
    std::string file;
    SimProcess sim;
    // StartSim waits for READY and fills in sim.path, the name of the slave that the host opens
    // next.
    ASSERT_TRUE(StartSim(&sim, SimBinary(), DialogueArgs(dc, &file)));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    // A copy, because the test parameter is const and one more step has to be added.
    std::vector<Step> steps = dc.steps;
    // A last PING shows nothing extra came after the expected bytes.
    steps.push_back(Step{"PING\r\n", "PONG" + dc.eol});
    for (const Step &s : steps) {
        SCOPED_TRACE(Printable(s.send));
        ASSERT_TRUE(WriteHost(host, s.send));
        // Starts empty for each step, so a surplus byte from an earlier reply shifts the
        // comparison here instead of going unnoticed.
        std::string got;
        // Expected rather than asserted, so that after a timeout the bytes that did arrive are
        // still compared and printed.
        EXPECT_TRUE(ReadHost(host, &got, s.expect.size())) << SimReports(&sim);
        EXPECT_EQ(got, s.expect);
    }
    close(host);
    StopSim(&sim);
    if (!file.empty()) {
        unlink(file.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, Dialogue, testing::ValuesIn(DIALOGUE_CASES), CaseName<DialogueCase>);

// --- what the instrument reports ---

TEST(Reports, LinesEscBytesAndStats) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    // Eight bytes: A, backslash, 0x01, 0xFE, ESC, B, CR and LF. The literal is split after \x1b
    // because B is a hex digit and would be read as part of the escape.
    ASSERT_TRUE(WriteHost(host, std::string("A\\\x01\xfe\x1b"
                                            "B\r\n",
                                            8)));
    EXPECT_TRUE(TakeSimReport(&sim, "ESC", nullptr, WAIT_MS)) << SimReports(&sim);
    std::string rx, tx, stats;
    EXPECT_TRUE(TakeSimReport(&sim, "RX ", &rx, WAIT_MS)) << SimReports(&sim);
    // The ESC is reported on its own and left out of the line, so B follows \xFE directly. The
    // backslash is escaped as well.
    EXPECT_EQ(rx, "RX A\\x5C\\x01\\xFEB");
    EXPECT_TRUE(TakeSimReport(&sim, "TX ", &tx, WAIT_MS)) << SimReports(&sim);
    EXPECT_EQ(tx, "TX ?");
    ASSERT_TRUE(SendSimCommand(&sim, "stats"));
    EXPECT_TRUE(TakeSimReport(&sim, "STATS ", &stats, WAIT_MS)) << SimReports(&sim);
    // All eight bytes count, the ESC and both line ends among them, but CR LF ends only one line.
    EXPECT_EQ(stats, "STATS rx=8 esc=1 lines=1");
    close(host);
    StopSim(&sim);
}

TEST(Reports, EveryEscByteIsCounted) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(WriteHost(host, "\x1b\x1b\x1bPING\r\n"));
    std::string got;
    // Reading PONG first proves the line was handled. Commands and host bytes arrive on different
    // channels, so stats could otherwise be answered before the PING was heard.
    ASSERT_TRUE(ReadHost(host, &got, 6));
    std::string stats;
    ASSERT_TRUE(SendSimCommand(&sim, "stats"));
    EXPECT_TRUE(TakeSimReport(&sim, "STATS ", &stats, WAIT_MS)) << SimReports(&sim);
    // Three ESC bytes, four letters and CR LF make nine.
    EXPECT_EQ(stats, "STATS rx=9 esc=3 lines=1");
    close(host);
    StopSim(&sim);
}

TEST(Reports, SpeedChangesAreReported) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    // The first report is taken before the host opens the slave, and only its prefix is checked,
    // so the test does not depend on the speed the pty starts with.
    EXPECT_TRUE(TakeSimReport(&sim, "BAUD ", nullptr, WAIT_MS)) << SimReports(&sim);
    int host = OpenHostTty(sim.path, 19200);
    ASSERT_GE(host, 0);
    EXPECT_TRUE(TakeSimReport(&sim, "BAUD 19200", nullptr, WAIT_MS)) << SimReports(&sim);
    ASSERT_TRUE(SetHostSpeed(host, 9600));
    EXPECT_TRUE(TakeSimReport(&sim, "BAUD 9600", nullptr, WAIT_MS)) << SimReports(&sim);
    close(host);
    StopSim(&sim);
}

TEST(Pty, SlaveIsRawBeforeTheHostConfiguresIt) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    // With 0 the speed is not set, so the settings read below are those the instrument left on the
    // slave.
    int host = OpenHostTty(sim.path, 0);
    ASSERT_GE(host, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(host, &t), 0);
    // No assembling of lines, no echo and no signal characters: otherwise input would wait for a
    // line end, or replies would be echoed back to the instrument as if the host had sent them.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // With IXON set the terminal layer would act on XOFF and XON and swallow them; ICRNL and INLCR
    // would rewrite line ends.
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL | INLCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Cooked output would turn the LF into CR LF.
    ASSERT_TRUE(SendSimCommand(&sim, "sendhex 0a"));
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, 1));
    EXPECT_EQ(got, "\n");
    close(host);
    StopSim(&sim);
}

TEST(Pty, HostMayCloseAndReopenTheSlave) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    // On Linux, reads on the master fail with EIO while no slave is open. The instrument has to
    // outlast that and answer again, which the later rounds check after each close.
    for (int round = 0; round < 3; ++round) {
        int host = OpenHostTty(sim.path, 9600);
        ASSERT_GE(host, 0);
        ASSERT_TRUE(WriteHost(host, "PING\r\n"));
        std::string got;
        EXPECT_TRUE(ReadHost(host, &got, 6)) << SimReports(&sim);
        EXPECT_EQ(got, "PONG\r\n");
        close(host);
    }
    StopSim(&sim);
}

// --- which line speed the instrument hears ---

struct HearCase {
    const char *name;
    const char *hear;
    long hostBaud;
    bool heard;
};

void PrintTo(const HearCase &c, std::ostream *os) {
    *os << c.name;
}

// Each setting is tried at both speeds, so a wrong match shows up as well as a missed one.
const HearCase HEAR_CASES[] = {
    {"AnyAt9600", "any", 9600, true},           {"AnyAt19200", "any", 19200, true},
    {"Only9600At9600", "9600", 9600, true},     {"Only9600At19200", "9600", 19200, false},
    {"Only19200At19200", "19200", 19200, true}, {"Only19200At9600", "19200", 9600, false},
    {"NeverAt9600", "never", 9600, false},      {"NeverAt19200", "never", 19200, false},
};

class Hear : public testing::TestWithParam<HearCase> {};

TEST_P(Hear, AnswersOnlyAtItsSpeed) {
    const HearCase &hc = GetParam();
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--hear", hc.hear}));
    int host = OpenHostTty(sim.path, hc.hostBaud);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(WriteHost(host, "PING\r\n"));
    // Silence cannot be proved by waiting for it. The unheard cases therefore wait for the IGNORED
    // report, which gives the number of bytes and the host's speed, such as IGNORED 6 19200.
    if (hc.heard) {
        std::string got;
        EXPECT_TRUE(ReadHost(host, &got, 6)) << SimReports(&sim);
        EXPECT_EQ(got, "PONG\r\n");
    } else {
        std::string line;
        EXPECT_TRUE(TakeSimReport(&sim, "IGNORED ", &line, WAIT_MS)) << SimReports(&sim);
        EXPECT_EQ(line, "IGNORED 6 " + std::to_string(hc.hostBaud));
        ASSERT_TRUE(SendSimCommand(&sim, "stats"));
        EXPECT_TRUE(TakeSimReport(&sim, "STATS ", &line, WAIT_MS)) << SimReports(&sim);
        // Ignored bytes are dropped before any counting, so every counter is still zero.
        EXPECT_EQ(line, "STATS rx=0 esc=0 lines=0");
    }
    close(host);
    StopSim(&sim);
}

INSTANTIATE_TEST_SUITE_P(Sim, Hear, testing::ValuesIn(HEAR_CASES), CaseName<HearCase>);

TEST(Hear, HostFallingBackFrom9600To19200IsAnsweredOnce) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--hear", "19200"}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(WriteHost(host, "VER\r\n"));
    std::string line;
    // This wait has to come before the speed change. Otherwise the instrument might read the first
    // VER only after the switch to 19200 and answer it too.
    ASSERT_TRUE(TakeSimReport(&sim, "IGNORED ", &line, WAIT_MS)) << SimReports(&sim);
    EXPECT_EQ(line, "IGNORED 5 9600");
    ASSERT_TRUE(SetHostSpeed(host, 19200));
    ASSERT_TRUE(WriteHost(host, "VER\r\n"));
    // Had the 9600 request been answered, its reply would come first.
    const std::string reply = "VER SIM 1.0.0\r\nVER END 0\r\n";
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, reply.size())) << SimReports(&sim);
    EXPECT_EQ(got, reply);
    ASSERT_TRUE(WriteHost(host, "COUNT\r\n"));
    got.clear();
    EXPECT_TRUE(ReadHost(host, &got, 10)) << SimReports(&sim);
    // Five bytes for the second VER and seven for COUNT. Had the ignored request been counted, the
    // answer would be 17.
    EXPECT_EQ(got, "COUNT 12\r\n");
    close(host);
    StopSim(&sim);
}

// --- flow control and bulk data ---

TEST(Flow, XoffHoldsTheHostUntilXon) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    // With IXON on, the host's terminal layer obeys XOFF and XON itself and does not pass them on
    // as data.
    ASSERT_TRUE(SetHostIxon(host, true));
    ASSERT_TRUE(SendSimCommand(&sim, "xoff"));
    EXPECT_TRUE(TakeSimReport(&sim, "HOLD", nullptr, WAIT_MS)) << SimReports(&sim);
    // Reported once the slave took the XOFF: from then on the host's write is refused.
    ASSERT_TRUE(TakeSimReport(&sim, "STOPPED", nullptr, WAIT_MS)) << SimReports(&sim);
    // Cleared so that the EAGAIN checked below comes from this write. The descriptor is
    // non-blocking, so stopped output is refused at once instead of hanging the test.
    errno = 0;
    EXPECT_EQ(write(host, "PING\r\n", 6), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_TRUE(SendSimCommand(&sim, "xon"));
    EXPECT_TRUE(TakeSimReport(&sim, "RELEASE", nullptr, WAIT_MS)) << SimReports(&sim);
    // RELEASE tells that the instrument let go, STARTED that the slave's output runs again, the
    // counterpart of STOPPED above.
    EXPECT_TRUE(TakeSimReport(&sim, "STARTED", nullptr, WAIT_MS)) << SimReports(&sim);
    ASSERT_TRUE(WriteHost(host, "PING\r\n"));
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, 6)) << SimReports(&sim);
    EXPECT_EQ(got, "PONG\r\n");
    close(host);
    StopSim(&sim);
}

TEST(Flow, HoldCommandReleasesByItself) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(WriteHost(host, "HOLD 200\r\n"));
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, 2)) << SimReports(&sim);
    // IXON is off on this host, so both flow control bytes arrive as ordinary data. The XON comes
    // from the timer, as nothing more was sent to the instrument.
    EXPECT_EQ(got, "\x13\x11");
    EXPECT_TRUE(TakeSimReport(&sim, "HOLD", nullptr, WAIT_MS)) << SimReports(&sim);
    EXPECT_TRUE(TakeSimReport(&sim, "RELEASE", nullptr, WAIT_MS)) << SimReports(&sim);
    close(host);
    StopSim(&sim);
}

TEST(Flow, Block65536ArrivesWhole) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    // The PING is queued behind the block, so PONG directly after byte 65536 shows that nothing
    // was lost, added or overtaken.
    ASSERT_TRUE(WriteHost(host, "BLOCK 65536\r\nPING\r\n"));
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, 65536 + 6)) << SimReports(&sim);
    // Asserted because the substr calls below need the full size; taking a tail past the end of a
    // short string would throw.
    ASSERT_EQ(got.size(), 65536u + 6);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 64 KiB.
    EXPECT_TRUE(got.substr(0, 65536) == PatternBytes(65536, 3));
    EXPECT_EQ(got.substr(65536), "PONG\r\n");
    EXPECT_TRUE(TakeSimReport(&sim, "TXRAW 65536", nullptr, WAIT_MS)) << SimReports(&sim);
    close(host);
    StopSim(&sim);
}

TEST(Flow, HostFloodIsHeardAndCounted) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    std::string flood = PatternBytes(200000, 3);
    // CR and LF would end lines and ESC would be reported separately. Replacing them one for one
    // keeps the length at 200000 and leaves a single unbroken line.
    for (char &c : flood) {
        if (c == '\r' || c == '\n' || c == 0x1b) {
            c = 'x';
        }
    }
    ASSERT_TRUE(WriteHost(host, flood + "\r\nCOUNT\r\n"));
    std::string got;
    // 200000 flood bytes, 2 for the line end and 7 for COUNT with its own. The flood is cut into
    // many lines, each answered with a question mark, so the test looks for the final count
    // instead of a fixed length.
    EXPECT_TRUE(ReadHostUntil(host, &got, "COUNT 200009\r\n")) << Printable(got);
    close(host);
    StopSim(&sim);
}

TEST(Flow, ReplyDelayHoldsTheVersionReplyBack) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--reply-delay", "300"}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    // Taken before the write, so the measured time covers the whole delay. The steady clock is not
    // moved by changes to the system time.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteHost(host, "VER\r\nPING\r\n"));
    // PONG comes last: the delayed version reply holds back the replies queued after it.
    const std::string reply = "VER SIM 1.0.0\r\nVER END 0\r\nPONG\r\n";
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, reply.size())) << SimReports(&sim);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, reply);
    // A lower bound only: a slow machine can only make this longer.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    close(host);
    StopSim(&sim);
}

// One instrument waits on its HOLD timer, the other has nothing to wait for; the first one's
// second-long hold gives both time to show whether they spin.
TEST(Flow, WaitingDoesNotSpin) {
    SimProcess idle, timed;
    ASSERT_TRUE(StartSim(&idle, SimBinary(), {}));
    ASSERT_TRUE(StartSim(&timed, SimBinary(), {}));
    int host = OpenHostTty(timed.path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(WriteHost(host, "HOLD 1000\r\n"));
    // RELEASE marks the end of the hold, so by now both instruments have been waiting for about a
    // second.
    EXPECT_TRUE(TakeSimReport(&timed, "RELEASE", nullptr, WAIT_MS)) << SimReports(&timed);
    ASSERT_TRUE(SendSimCommand(&idle, "quit"));
    ASSERT_TRUE(SendSimCommand(&timed, "quit"));
    // Both must have ended before cpuMs is compared, so that the figure covers a whole run.
    ASSERT_EQ(WaitExit(&idle.process, WAIT_MS), 0);
    ASSERT_EQ(WaitExit(&timed.process, WAIT_MS), 0);
    // A polling loop costs almost nothing in a second; a spinning one burns most of it.
    EXPECT_LT(idle.process.cpuMs, 500);
    EXPECT_LT(timed.process.cpuMs, 500);
    close(host);
    StopSim(&idle);
    StopSim(&timed);
}

// --- the control channel ---

TEST(Control, SendAndSendhexReachTheHost) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--eol", "lf"}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(SendSimCommand(&sim, "send hello there"));
    // Spaces between pairs are optional, so this is four bytes: 41, 42, 00 and ff. Unlike send,
    // sendhex adds no line end.
    ASSERT_TRUE(SendSimCommand(&sim, "sendhex 41 42 00ff"));
    // The length 16 is 11 letters and spaces, one LF and four raw bytes; without it the string
    // would stop at the NUL.
    const std::string expect = std::string("hello there\nAB\x00\xff", 16);
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, expect.size())) << SimReports(&sim);
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(TakeSimReport(&sim, "TX hello there", nullptr, WAIT_MS)) << SimReports(&sim);
    EXPECT_TRUE(TakeSimReport(&sim, "TXRAW 4", nullptr, WAIT_MS)) << SimReports(&sim);
    close(host);
    StopSim(&sim);
}

TEST(Control, BadCommandsAreReportedAndSurvived) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {}));
    ASSERT_TRUE(SendSimCommand(&sim, "sendhex 4"));
    EXPECT_TRUE(TakeSimReport(&sim, "ERR ", nullptr, WAIT_MS)) << SimReports(&sim);
    ASSERT_TRUE(SendSimCommand(&sim, "frobnicate"));
    EXPECT_TRUE(TakeSimReport(&sim, "ERR ", nullptr, WAIT_MS)) << SimReports(&sim);
    // An answer to a valid command shows that the two bad ones neither ended the instrument nor
    // blocked its input.
    ASSERT_TRUE(SendSimCommand(&sim, "stats"));
    EXPECT_TRUE(TakeSimReport(&sim, "STATS ", nullptr, WAIT_MS)) << SimReports(&sim);
    StopSim(&sim);
}

TEST(Control, HangupLooksLikeTheFarEndVanishing) {
    SimProcess sim;
    std::string link = TempPath("link");
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--link", link}));
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(SendSimCommand(&sim, "hangup"));
    struct pollfd p = {host, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, int(WAIT_MS)), 1);
    // The kernel sets POLLHUP whether or not it was asked for, so requesting POLLIN alone is
    // enough.
    EXPECT_NE(p.revents & POLLHUP, 0);
    // Linux ends reads on a hung-up tty with EOF (0) and fails writes with EIO.
    char b;
    errno = 0;
    ssize_t r = read(host, &b, 1);
    EXPECT_TRUE(r == 0 || (r < 0 && errno == EIO)) << r << " " << errno;
    errno = 0;
    EXPECT_EQ(write(host, "PING\r\n", 6), -1);
    EXPECT_EQ(errno, EIO);
    // A hangup on command is a normal end: exit status 0, with the link removed as for quit.
    EXPECT_EQ(WaitExit(&sim.process, WAIT_MS), 0);
    EXPECT_FALSE(IsSymlink(link));
    close(host);
    StopSim(&sim);
}

// --- how the instrument ends ---

struct EndCase {
    const char *name;
    // The signal, command and closeStdin fields are three ways to end the run, and each case in
    // the table uses one.
    int signal;          // sent when not 0
    const char *command; // written to stdin when not empty
    bool closeStdin;
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

const EndCase END_CASES[] = {
    {"Sigterm", SIGTERM, "", false}, {"Sigint", SIGINT, "", false}, {"Sighup", SIGHUP, "", false},
    {"Quit", 0, "quit", false},      {"StdinEof", 0, "", true},
};

class Ending : public testing::TestWithParam<EndCase> {};

TEST_P(Ending, ExitsCleanlyAndRemovesTheLink) {
    const EndCase &ec = GetParam();
    SimProcess sim;
    std::string link = TempPath("link");
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--link", link}));
    // readlink adds no terminator. Zeroing the buffer and offering one byte less than its size
    // keeps the result a valid string.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.path);
    if (ec.signal != 0) {
        SignalChild(&sim.process, ec.signal);
    }
    if (ec.command[0] != '\0') {
        ASSERT_TRUE(SendSimCommand(&sim, ec.command));
    }
    if (ec.closeStdin) {
        CloseInput(&sim.process);
    }
    // Status 0 after a signal means the instrument caught it and finished in order, instead of
    // being killed before it could remove the link.
    EXPECT_EQ(WaitExit(&sim.process, WAIT_MS), 0) << SimReports(&sim);
    EXPECT_FALSE(IsSymlink(link));
    StopSim(&sim);
}

INSTANTIATE_TEST_SUITE_P(Sim, Ending, testing::ValuesIn(END_CASES), CaseName<EndCase>);

TEST(Ending, NoStdinKeepsRunningAfterStdinCloses) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--no-stdin"}));
    CloseInput(&sim.process);
    int host = OpenHostTty(sim.path, 9600);
    ASSERT_GE(host, 0);
    // Answering after the close shows EOF did not end it.
    ASSERT_TRUE(WriteHost(host, "PING\r\n"));
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, 6)) << SimReports(&sim);
    EXPECT_EQ(got, "PONG\r\n");
    // With --no-stdin neither quit nor a closed stdin can end the run, so a signal has to.
    SignalChild(&sim.process, SIGTERM);
    EXPECT_EQ(WaitExit(&sim.process, WAIT_MS), 0);
    close(host);
    StopSim(&sim);
}

// The parent dies without closing anything we could notice: only the death signal tells.
TEST(Ending, ParentDeathEndsItCleanly) {
    std::string link = TempPath("link");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The process in between becomes the instrument's parent and then exits, so the death of a
    // parent can be tested while the test itself lives on.
    pid_t middle = fork();
    if (middle == 0) {
        SimProcess sim;
        // Without --no-stdin the instrument could end because its stdin closed along with the
        // parent, and the test would pass for the wrong reason.
        bool ok = StartSim(&sim, SimBinary(), {"--no-stdin", "--link", link});
        char b = ok ? 'y' : 'n';
        // _exit skips destructors and exit handlers, so no cleanup in this process stops the
        // instrument, and the copied test framework does not run on. The status is 0 only if the
        // start succeeded and the byte was written.
        _exit(write(ready[1], &b, 1) == 1 && ok ? 0 : 1);
    }
    // Our own copy of the write end would keep the read below from ever seeing end of file.
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    EXPECT_EQ(b, 'y');
    int status = 0;
    // Reaps the process in between and makes sure the parent is dead before the wait for its
    // effect begins.
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    bool gone = false;
    // The instrument is not our child and cannot be waited for, so the vanishing link stands for
    // its exit. 5000 / 10 gives 500 rounds of 10 ms, about five seconds plus overhead.
    for (unsigned i = 0; i < WAIT_MS / 10 && !gone; ++i) {
        gone = !IsSymlink(link);
        usleep(10000);
    }
    EXPECT_TRUE(gone);
    // Clears up after a failed run; when the link is already gone this does nothing.
    unlink(link.c_str());
}

TEST(Link, ReplacesAnExistingLink) {
    std::string link = TempPath("link");
    // The old target does not exist, so the link has to be replaced without following it.
    ASSERT_EQ(symlink("/nonexistent/old", link.c_str()), 0);
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, SimBinary(), {"--link", link}));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.path);
    // Opened through the link rather than sim.path, to show that the new link leads to a working
    // instrument.
    int host = OpenHostTty(link, 9600);
    ASSERT_GE(host, 0);
    ASSERT_TRUE(WriteHost(host, "PING\r\n"));
    std::string got;
    EXPECT_TRUE(ReadHost(host, &got, 6));
    EXPECT_EQ(got, "PONG\r\n");
    close(host);
    ASSERT_TRUE(SendSimCommand(&sim, "quit"));
    EXPECT_EQ(WaitExit(&sim.process, WAIT_MS), 0);
    EXPECT_FALSE(IsSymlink(link));
    StopSim(&sim);
}

TEST(Link, RefusesToReplaceARegularFile) {
    std::string path = TempPath("file");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ChildProcess sim;
    // LaunchSim rather than StartSim, since the instrument gives up before READY.
    ASSERT_TRUE(LaunchSim(&sim, {"--link", path}));
    // Status 1 marks a failure while starting up; bad options end with 2, as ExitsTwoWithAMessage
    // checks.
    EXPECT_EQ(WaitExit(&sim, WAIT_MS), 1);
    EXPECT_FALSE(Errors(&sim).empty());
    EXPECT_FALSE(IsSymlink(path));
    // Not being a link is also true of a deleted file, so this checks that the file is still
    // there.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());
    StopChild(&sim);
}

// --- the command line ---

struct BadOptionCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const BadOptionCase &c, std::ostream *os) {
    *os << c.name;
}

// Some values are well formed but still refused: 12345 is a number but not an accepted speed, and
// --echo takes no value. 10ms shows that digits followed by other text are not read as 10.
const BadOptionCase BAD_OPTION_CASES[] = {
    {"Unknown", {"--bogus"}},
    {"MissingValue", {"--name"}},
    {"EmptyName", {"--name", ""}},
    {"BadEol", {"--eol", "crcr"}},
    {"BadHearWord", {"--hear", "fast"}},
    {"OddHearRate", {"--hear", "12345"}},
    {"NegativeDelay", {"--reply-delay", "-1"}},
    {"DelayNotNumber", {"--reply-delay", "10ms"}},
    {"UnreadableReplyFile", {"--reply-file", "/nonexistent/reply"}},
    {"FlagWithValue", {"--echo=yes"}},
    {"Positional", {"VER"}},
};

class BadOption : public testing::TestWithParam<BadOptionCase> {};

TEST_P(BadOption, ExitsTwoWithAMessage) {
    ChildProcess sim;
    ASSERT_TRUE(LaunchSim(&sim, GetParam().args));
    EXPECT_EQ(WaitExit(&sim, WAIT_MS), 2);
    EXPECT_NE(Errors(&sim), "");
    // The process has already ended, so a timeout of 0 is enough: a READY line would be in its
    // output by now.
    EXPECT_FALSE(TakeOutputLine(&sim, "READY ", nullptr, 0));
    StopChild(&sim);
}

INSTANTIATE_TEST_SUITE_P(Sim, BadOption, testing::ValuesIn(BAD_OPTION_CASES),
                         CaseName<BadOptionCase>);

TEST(Help, DocumentsEveryOptionCommandAndReport) {
    ChildProcess sim;
    ASSERT_TRUE(LaunchSim(&sim, {"--help"}));
    EXPECT_EQ(WaitExit(&sim, WAIT_MS), 0);
    std::string text = Output(&sim);
    // A hand-kept list: a new option, command or report is checked only once it is added here. The
    // space in "TX " keeps TXRAW from satisfying it.
    const char *words[] = {"--name",
                           "--version",
                           "--trailer",
                           "--line",
                           "--continuation",
                           "--eak-line",
                           "--reply-file",
                           "--reply-delay",
                           "--hear",
                           "--eol",
                           "--echo",
                           "--link",
                           "--no-stdin",
                           "--help",
                           "send <text>",
                           "sendhex",
                           "xoff",
                           "xon",
                           "stats",
                           "hangup",
                           "quit",
                           "READY",
                           "BAUD",
                           "RX ",
                           "ESC",
                           "TX ",
                           "TXRAW",
                           "HOLD",
                           "RELEASE",
                           "IGNORED",
                           "STATS rx=",
                           "heard bytes only"};
    for (const char *w : words) {
        // Expected rather than asserted, so one run names every word missing from the help.
        EXPECT_NE(text.find(w), std::string::npos) << w;
    }
    StopChild(&sim);
}

} // namespace
