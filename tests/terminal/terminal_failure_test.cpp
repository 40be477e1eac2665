// Every failure of tavrel-term is one line on stderr and its own exit status.
#include "child_process.h"
#include "sim_process.h"

#include <gtest/gtest.h>

namespace {

const unsigned EXIT_BOUND_MS = 20000;

struct TermRun {
    int status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// Runs tavrel-term to its end without typing anything. The input is closed right after the start,
// so a terminal that does open its port finds end of input and leaves with status 0 instead of
// waiting for lines. The output is split only after the exit, when it is complete. env holds
// NAME=value strings for the child.
TermRun RunTerminal(const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv = {TAVREL_TERM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    // A terminal that cannot be started is reported with this -1, which no real exit status
    // equals, so the caller's status check fails.
    TermRun run{-1, {}, {}};
    if (!StartChild(&child, argv, env))
        return run;
    CloseInput(&child);
    run.status = WaitExit(&child, EXIT_BOUND_MS);
    run.out = SplitLines(Output(&child));
    run.err = SplitLines(Errors(&child));
    StopChild(&child);
    return run;
}

void ExpectOneLineFailure(const TermRun &run, int status, const std::string &part) {
    EXPECT_EQ(run.status, status);
    // This has to be an ASSERT: it returns before err[0] is read from an empty vector.
    ASSERT_EQ(run.err.size(), 1u) << "stderr: " << testing::PrintToString(run.err);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(run.err[0].rfind("tavrel-term: ", 0), 0u) << run.err[0];
    EXPECT_NE(run.err[0].find(part), std::string::npos) << run.err[0];
}

struct BadArguments {
    std::vector<std::string> args;
    const char *part;
};

// Status 2 is kept for a wrong command line. The cases need no instrument, and the empty stdout
// shows that no port was reported open.
TEST(TerminalFailure, BadArgumentsExitTwo) {
    const BadArguments cases[] = {
        {{}, "no PORT given"},
        {{"10"}, "bad port '10'"},
        {{"five"}, "bad port 'five'"},
        {{"5", "6"}, "unexpected argument '6'"},
        {{"--baud", "fast", "5"}, "bad baud rate 'fast'"},
        {{"--flow", "hardware", "5"}, "bad flow control 'hardware'"},
        {{"--eol", "nl", "5"}, "bad line end 'nl'"},
        {{"--colour", "5"}, "unknown option --colour"},
        {{"5", "--name"}, "option --name needs a value"},
    };
    for (const BadArguments &bad : cases) {
        SCOPED_TRACE(bad.part);
        TermRun run = RunTerminal(bad.args);
        ExpectOneLineFailure(run, 2, bad.part);
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(TerminalFailure, HelpGoesToStdoutWithStatusZero) {
    TermRun run = RunTerminal({"--help"});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out[0], "usage: tavrel-term [options] PORT");
    EXPECT_TRUE(run.err.empty());
}

struct MissingPort {
    const char *what;
    std::vector<std::string> env;
    const char *part;
};

// Both kinds of missing device share status 3, and only the message separates a path that does not
// exist from one that exists but is no tty.
TEST(TerminalFailure, NoSuchPortExitsThree) {
    const MissingPort cases[] = {
        {"mapped to a missing path", {"TAVRELCOM_COM7=/nonexistent/ttyX"}, "no such port"},
        {"mapped to a file that is not a tty", {"TAVRELCOM_COM7=/dev/null"}, "not a serial device"},
    };
    for (const MissingPort &missing : cases) {
        SCOPED_TRACE(missing.what);
        TermRun run = RunTerminal({"7"}, missing.env);
        ExpectOneLineFailure(run, 3, missing.part);
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(TerminalFailure, UnmappedComZeroHasNoDefaultDevice) {
    // A mapping already present in the environment would give COM0 a device, and the failure
    // expected here would not come.
    if (getenv("TAVRELCOM_COM0") != nullptr)
        GTEST_SKIP() << "TAVRELCOM_COM0 is set in this environment";
    TermRun run = RunTerminal({"--name", "SIM", "0"});
    ExpectOneLineFailure(run, 3, "TAVRELCOM_COM0 is not set");
}

// Gives each test its own simulator, named SIM with the trailer TEST, and maps COM4 to it. env can
// be built only after StartSim, which fills in the pty path. When the start fails, the test body
// is skipped but TearDown still runs.
class TerminalWithInstrument : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--name", "SIM", "--trailer", "TEST"}));
        env = {"TAVRELCOM_COM4=" + sim.path};
    }
    void TearDown() override { StopSim(&sim); }
    SimProcess sim;
    std::vector<std::string> env;
};

TEST_F(TerminalWithInstrument, PortHeldByAnotherTerminalIsBusyExitFour) {
    ChildProcess holder;
    ASSERT_TRUE(StartChild(&holder, {TAVREL_TERM_PATH, "4"}, env));
    // The second terminal may start only once the holder has reported the port open; otherwise it
    // could get there first and open the port itself.
    ASSERT_TRUE(OutputHas(&holder, "^# COM4 open in", 10000)) << Errors(&holder);
    // With a name given, a busy port must still end in status 4 and not in the 5 of a failed
    // identification.
    for (const char *name : {"", "SIM"}) { // with and without identification
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"4"};
        if (*name != '\0')
            args = {"--name", name, "4"};
        TermRun run = RunTerminal(args, env);
        ExpectOneLineFailure(run, 4, "port busy");
    }
    // End of input makes the holder leave, and waiting for its exit ensures the port is closed
    // before the last run opens it.
    CloseInput(&holder);
    EXPECT_EQ(WaitExit(&holder, EXIT_BOUND_MS), 0);
    StopChild(&holder);
    // Once the holder has closed, the port opens again.
    TermRun after = RunTerminal({"--name", "SIM", "4"}, env);
    EXPECT_EQ(after.status, 0) << testing::PrintToString(after.err);
}

TEST_F(TerminalWithInstrument, WrongInstrumentIsRejectedExitFive) {
    // Against SIM and TEST these are a wrong name, a wrong trailer, and a right name with a wrong
    // trailer: a match in one part does not make up for the other.
    const std::vector<std::string> cases[] = {
        {"--name", "OTHER", "4"},
        {"--trailer", "PROD", "4"},
        {"--name", "SIM", "--trailer", "PROD", "4"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        TermRun run = RunTerminal(args, env);
        ExpectOneLineFailure(run, 5, "identification rejected");
        // The line "open in" must not appear for a port whose instrument was turned down.
        EXPECT_TRUE(run.out.empty()) << testing::PrintToString(run.out);
    }
    // The rejected opens let go of the port: a matching one still works.
    TermRun accepted = RunTerminal({"--name", "SIM", "--trailer", "TEST", "4"}, env);
    EXPECT_EQ(accepted.status, 0) << testing::PrintToString(accepted.err);
    ASSERT_FALSE(accepted.out.empty());
    EXPECT_NE(accepted.out[0].find("identification passed"), std::string::npos);
}

// The open error in words: a silent instrument and a wrong one are told
// apart, reached by a COM name above 9 or by the device path.
TEST_F(TerminalWithInstrument, RejectionSaysWhetherAnythingAnswered) {
    SimProcess deaf;
    // This second simulator never hears what is sent, so it never answers. It has a pty of its own
    // and is opened by path, without a mapping.
    ASSERT_TRUE(StartSim(&deaf, TAVREL_SIM_PATH, {"--hear", "never"}));
    TermRun silent = RunTerminal({"--name", "SIM", deaf.path});
    ExpectOneLineFailure(silent, 5, "no instrument answered, at 9600 or at 19200 baud");
    EXPECT_EQ(silent.err[0].rfind("tavrel-term: " + deaf.path + ": identification rejected", 0), 0u)
        << silent.err[0];
    StopSim(&deaf);
    // The fixture's simulator does answer, but as SIM. The status is 5 again, so the words have to
    // make the difference.
    TermRun wrong = RunTerminal({"--name", "OTHER", "COM23"}, {"TAVRELCOM_COM23=" + sim.path});
    ExpectOneLineFailure(wrong, 5, "COM23: identification rejected");
    EXPECT_NE(wrong.err[0].find("an instrument answered, but not as asked"), std::string::npos)
        << wrong.err[0];
}

TEST_F(TerminalWithInstrument, PortsAboveNineAndPathsOpen) {
    const std::vector<std::string> cases[] = {
        {"--name", "SIM", "COM23"},
        {"--name", "SIM", "com12"},
        {"--name", "SIM", "--trailer", "TEST", sim.path},
    };
    // Both names lead to the same simulator, so each run must release it for the next. The case
    // that passes the path uses neither mapping.
    std::vector<std::string> mapped = {"TAVRELCOM_COM23=" + sim.path,
                                       "TAVRELCOM_COM12=" + sim.path};
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.back());
        TermRun run = RunTerminal(args, mapped);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(run.err);
        ASSERT_FALSE(run.out.empty());
        // COM names are shown in upper case however they were typed, while a path is shown as
        // given.
        std::string shown = args.back() == "com12" ? "COM12" : args.back();
        EXPECT_EQ(run.out[0].rfind("# " + shown + " open in ", 0), 0u) << run.out[0];
        EXPECT_NE(run.out[0].find("identification passed"), std::string::npos) << run.out[0];
    }
}

TEST_F(TerminalWithInstrument, PathFailuresHaveTheirOwnExitStatus) {
    TermRun missing = RunTerminal({"/nonexistent/ttyUSB9"});
    ExpectOneLineFailure(missing, 3, "/nonexistent/ttyUSB9: no such port");
    // /dev exists but is a folder, and it is expected to count as no port, unlike /dev/null, which
    // is called not a serial device.
    TermRun folder = RunTerminal({"/dev"});
    ExpectOneLineFailure(folder, 3, "/dev: no such port");
    ChildProcess holder;
    ASSERT_TRUE(StartChild(&holder, {TAVREL_TERM_PATH, "4"}, env));
    ASSERT_TRUE(OutputHas(&holder, "^# COM4 open in", 10000)) << Errors(&holder);
    // The holder opened the device as COM4 and this run names it by path, so being busy has to
    // depend on the device and not on the name used.
    TermRun busy = RunTerminal({sim.path});
    ExpectOneLineFailure(busy, 4, sim.path + ": port busy");
    CloseInput(&holder);
    EXPECT_EQ(WaitExit(&holder, EXIT_BOUND_MS), 0);
    StopChild(&holder);
}

} // namespace
