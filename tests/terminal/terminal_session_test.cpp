// tavrel-term against the simulated instrument: what is typed reaches the
// instrument, what it says is shown, and every way out closes the port.
#include "child_process.h"
#include "clock.h"
#include "sim_process.h"

#include <csignal>
#include <unistd.h>
#include <gtest/gtest.h>
#include <regex>

namespace {

// Ceiling in milliseconds for the waits on output, reports and exits. Checks that pass 0 instead
// look for a line which an earlier wait has already made certain to be there.
const unsigned BOUND_MS = 10000;

// The instrument and a terminal on COM6 mapped to it.
struct TermRig {
    SimProcess sim;
    ChildProcess term;
};

// Starts the instrument first, because the terminal's environment needs the path it came up on.
// Each false return has already recorded a failure, so callers only need to stop. A half-started
// rig is left as it is for StopRig.
bool StartRig(TermRig *rig, const std::vector<std::string> &simOptions,
              const std::vector<std::string> &termOptions) {
    if (!StartSim(&rig->sim, TAVREL_SIM_PATH, simOptions)) {
        ADD_FAILURE() << "the instrument did not start";
        return false;
    }
    std::vector<std::string> argv = {TAVREL_TERM_PATH};
    argv.insert(argv.end(), termOptions.begin(), termOptions.end());
    // The port number follows the options, and 6 must agree with the COM6 in the environment
    // variable below.
    argv.push_back("6");
    // Waiting for the open line here lets a test type at once after StartRig. The wait is skipped
    // when the child did not start.
    if (!StartChild(&rig->term, argv, {"TAVRELCOM_COM6=" + rig->sim.path}) ||
        !OutputHas(&rig->term, "^# COM6 open in [0-9]+ ms", BOUND_MS)) {
        ADD_FAILURE() << "the terminal did not open: " << Errors(&rig->term);
        return false;
    }
    return true;
}

// The terminal goes first, so that it does not lose its instrument while it is still running.
void StopRig(TermRig *rig) {
    StopChild(&rig->term);
    StopSim(&rig->sim);
}

// Bytes shown by the hex dump view, in order.
std::string DumpedBytes(ChildProcess *term) {
    std::string bytes;
    // A dump row is "<", three spaces, a four-digit hex offset, two spaces and the hex pairs. The
    // last pair is matched without a following space, so the capture ends there: "<   0000  50 4f"
    // captures "50 4f".
    std::regex row("^<   [0-9a-f]{4}  ((?:[0-9a-f]{2} )*[0-9a-f]{2})");
    for (const std::string &line : OutputLines(term)) {
        std::smatch match;
        // Skips "#" messages, echoed lines and the "< N bytes" summaries, which are not dump rows.
        if (!std::regex_search(line, match, row))
            continue;
        std::string hex = match[1];
        // Each pair takes two digits and a space, hence the step of 3. For "50 4f", i is 0 and
        // then 3, giving the bytes 0x50 and 0x4f.
        for (size_t i = 0; i + 1 < hex.size(); i += 3)
            bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class TerminalSession : public testing::Test {
  protected:
    // Runs after a failed ASSERT too, so a test may leave at any point without stopping the rig
    // itself.
    void TearDown() override { StopRig(&rig); }
    // Must stay ahead of the two references, which bind to its members.
    TermRig rig;
    SimProcess &sim = rig.sim;
    ChildProcess &term = rig.term;
};

TEST_F(TerminalSession, IdentificationVerdictAndOpenTimeComeFirst) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM", "--version", "3.0.1"}, {"--name", "SIM"}));
    std::vector<std::string> lines = OutputLines(&term);
    // Fatal, because lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    // The whole first line has to match, so neither an earlier message nor trailing text is
    // accepted.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("# COM6 open in [0-9]+ ms; identification "
                                                      "passed \\(name \"SIM\"\\)")))
        << lines[0];
    // The verdict must rest on a real exchange: the instrument has to have received the version
    // request.
    EXPECT_TRUE(SimReported(&sim, "RX VER", BOUND_MS));
}

TEST_F(TerminalSession, WithoutNameOrTrailerNothingIsAsked) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {}));
    EXPECT_TRUE(OutputHas(&term, "^# COM6 open in [0-9]+ ms; no identification asked$", 0));
    // A full round trip comes before the count. Checked straight after the open, zero requests
    // could just mean that nothing had been sent yet.
    TypeLine(&term, "PING");
    ASSERT_TRUE(OutputHas(&term, "^< PONG$", BOUND_MS));
    EXPECT_EQ(CountSimReports(&sim, "RX VER"), 0);
}

TEST_F(TerminalSession, TypedLinesReachTheInstrumentAndRepliesArePrinted) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {"--echo"}));
    TypeLine(&term, "PING");
    TypeLine(&term, "ECHO two words");
    // A leading slash marks a terminal command, and doubling it sends the line with one slash
    // removed, so the instrument receives "/slash".
    TypeLine(&term, "//slash");
    EXPECT_TRUE(OutputHas(&term, "^> PING$", BOUND_MS));
    EXPECT_TRUE(OutputHas(&term, "^< PONG$", BOUND_MS));
    EXPECT_TRUE(OutputHas(&term, "^< two words$", BOUND_MS));
    EXPECT_TRUE(SimReported(&sim, "RX /slash", BOUND_MS));
    EXPECT_TRUE(OutputHas(&term, "^< \\?$", BOUND_MS)); // the instrument's answer to /slash
}

TEST_F(TerminalSession, UnsolicitedLinesAreShownAsTheyArriveWithControlBytesEscaped) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {}));
    // Nothing has been typed, so the line can only appear if the terminal reads without being
    // asked.
    SendSimCommand(&sim, "send MEASUREMENT 12.5");
    EXPECT_TRUE(OutputHas(&term, "^< MEASUREMENT 12.5$", BOUND_MS));
    // The bytes are A, BEL, B, a backslash, CR and LF. BEL is shown as \x07, and the backslash
    // itself as \x5c, so that a shown escape cannot be confused with received text. CR LF ends the
    // line and is not shown.
    SendSimCommand(&sim, "sendhex 41 07 42 5c 0d 0a");
    EXPECT_TRUE(OutputHas(&term, "^< A\\\\x07B\\\\x5c$", BOUND_MS)) << Output(&term);
}

struct LineEndCase {
    const char *eol;
    const char *count; // COUNT's reply: "COUNT" and the line end, heard in one read
};

TEST(TerminalLineEnd, TypedLinesGetTheChosenLineEnd) {
    // COUNT has 5 characters, so one line end byte makes 6 and CR LF makes 7. The reply thus tells
    // one byte from two, but not CR from LF.
    const LineEndCase cases[] = {{"cr", "COUNT 6"}, {"lf", "COUNT 6"}, {"crlf", "COUNT 7"}};
    for (const LineEndCase &eol : cases) {
        SCOPED_TRACE(eol.eol);
        // Each case needs its own pair of processes, since the line end is chosen on the
        // terminal's command line.
        SimProcess sim;
        ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--name", "SIM"}));
        ChildProcess term;
        ASSERT_TRUE(StartChild(&term, {TAVREL_TERM_PATH, "--eol", eol.eol, "6"},
                               {"TAVRELCOM_COM6=" + sim.path}));
        ASSERT_TRUE(OutputHas(&term, "^# COM6 open in", BOUND_MS)) << Errors(&term);
        TypeLine(&term, "COUNT");
        EXPECT_TRUE(SimReported(&sim, "RX COUNT", BOUND_MS));
        EXPECT_TRUE(OutputHas(&term, std::string("^< ") + eol.count + "$", BOUND_MS))
            << Output(&term);
        StopChild(&term);
        StopSim(&sim);
    }
}

struct BinaryCase {
    const char *flow;
    bool keepsXon; // with XON/XOFF on, 0x11 from the instrument is flow control, not data
};

TEST(TerminalBinary, BinaryViewDumpsTheRawBytes) {
    // The same block is sent under both settings; only the fate of the 0x11 byte differs.
    const BinaryCase cases[] = {{"none", true}, {"xonxoff", false}};
    for (const BinaryCase &binary : cases) {
        SCOPED_TRACE(binary.flow);
        TermRig run;
        ASSERT_TRUE(StartRig(&run, {"--name", "SIM"}, {"--flow", binary.flow}));
        TypeLine(&run.term, "/binary");
        // The switch is confirmed before the block is requested, or its first bytes could still be
        // shown in line view.
        ASSERT_TRUE(OutputHas(&run.term, "^# binary view$", BOUND_MS));
        TypeLine(&run.term, "BLOCK 40");
        std::string expected;
        for (int i = 0; i < 40; ++i) {
            // Steps through 3, 10, 17 and so on, modulo 256. i = 1 gives LF and i = 38 gives CR,
            // so line handling would show. i = 2 gives 0x11, the only one of the 40, so 39 bytes
            // are expected with xonxoff. The XOFF byte 0x13 does not occur.
            char byte = char((i * 7 + 3) & 0xFF);
            if (byte != 0x11 || binary.keepsXon)
                expected.push_back(byte);
        }
        // Waiting for the length and comparing afterwards lets a mismatch print both strings.
        // Surplus bytes end the wait too and then fail the comparison.
        EXPECT_TRUE(
            WaitUntil([&] { return DumpedBytes(&run.term).size() >= expected.size(); }, BOUND_MS));
        EXPECT_EQ(DumpedBytes(&run.term), expected);
        // Any number is accepted, so the check holds however the block was split between reads.
        EXPECT_TRUE(OutputHas(&run.term, "^< [0-9]+ bytes$", 0));
        // The same command switches back, and the PING then proves that lines are put together
        // again.
        TypeLine(&run.term, "/binary");
        ASSERT_TRUE(OutputHas(&run.term, "^# line view$", BOUND_MS));
        TypeLine(&run.term, "PING");
        EXPECT_TRUE(OutputHas(&run.term, "^< PONG$", BOUND_MS));
        // This rig is local to the loop, not the fixture's, so it is stopped here before the next
        // case.
        StopRig(&run);
    }
}

TEST_F(TerminalSession, HexCommandSendsRawBytes) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {"--binary"}));
    // Spells PING, CR LF and a lone ESC. The ESC has no line end after it, so its report shows
    // that bytes go out as given, with nothing added or awaited.
    TypeLine(&term, "/hex 50 49 4e 47 0d 0a 1b");
    EXPECT_TRUE(SimReported(&sim, "RX PING", BOUND_MS));
    EXPECT_TRUE(SimReported(&sim, "ESC", BOUND_MS));
    EXPECT_TRUE(WaitUntil([&] { return DumpedBytes(&term) == "PONG\r\n"; }, BOUND_MS))
        << Output(&term);
}

TEST_F(TerminalSession, ErrorCommandShowsCodeAndTextThenClears) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {}));
    // The baseline before anything has failed. It also prints the first of the two "no error
    // latched" lines that the end of the test looks for.
    TypeLine(&term, "/error");
    EXPECT_TRUE(OutputHas(&term, "^# no error latched$", BOUND_MS));
    // Holds back the terminal's transmission. STOPPED has to be seen before the line is typed,
    // otherwise it could slip out and leave nothing to abort.
    SendSimCommand(&sim, "xoff");
    ASSERT_TRUE(SimReported(&sim, "STOPPED", BOUND_MS));
    TypeLine(&term, "ECHO held back");
    // Nothing outside shows when the transmit worker has handed the line to
    // the device, where the abort cancels it; before that the abort only
    // empties the queue and nothing is latched.
    usleep(500000);
    TypeLine(&term, "/abort");
    // The abort's ESC gets through although the typed line is still held.
    EXPECT_TRUE(SimReported(&sim, "ESC", BOUND_MS));
    EXPECT_TRUE(OutputHas(&term, "^# a transfer failed; /error shows the code$", BOUND_MS));
    TypeLine(&term, "/error");
    // 995 is ERROR_OPERATION_ABORTED, the code Windows gives a cancelled transfer.
    EXPECT_TRUE(OutputHas(&term,
                          "^# error 995: The I/O operation has been aborted because of either a "
                          "thread exit or an application request\\.$",
                          BOUND_MS))
        << Output(&term);
    TypeLine(&term, "/error");
    // The output is kept from the start, so a plain search would find the line from the first
    // /error. First and last position differ only once a second one has been printed, which shows
    // that reading the error cleared it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::string out = Output(&term);
            return out.find("# no error latched") != out.rfind("# no error latched");
        },
        BOUND_MS));
    // The held line was dropped by the abort, not sent late.
    EXPECT_EQ(CountSimReports(&sim, "RX ECHO held back"), 0);
}

TEST_F(TerminalSession, UnknownCommandsAreExplainedNotSent) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {}));
    TypeLine(&term, "/frobnicate");
    EXPECT_TRUE(
        OutputHas(&term, "^# unknown command /frobnicate \\(/help lists them\\)$", BOUND_MS));
    TypeLine(&term, "/help");
    EXPECT_TRUE(OutputHas(&term, "^#   /abort ", BOUND_MS));
    // PING is typed after both commands, so once it is reported, anything sent for them ahead of
    // it would have been reported as well. That gives the two zero counts their meaning.
    TypeLine(&term, "PING");
    ASSERT_TRUE(SimReported(&sim, "RX PING", BOUND_MS));
    EXPECT_EQ(CountSimReports(&sim, "RX /frobnicate"), 0);
    EXPECT_EQ(CountSimReports(&sim, "RX /help"), 0);
}

struct LineSettingsCase {
    std::vector<std::string> options;
    const char *said;
    const char *baud; // the instrument's report, or nullptr when the speed stays
};

TEST(TerminalLineSettings, BaudAndFlowAreAppliedAfterTheOpen) {
    // An option left out keeps its default: the first case still has xonxoff flow and the second
    // still has 9600 baud. The second therefore expects no speed report.
    const LineSettingsCase cases[] = {
        {{"--baud", "19200"}, "^# line set to 19200 baud, flow xonxoff$", "BAUD 19200"},
        {{"--flow", "rtscts"}, "^# line set to 9600 baud, flow rtscts$", nullptr},
        {{"--baud", "115200", "--flow", "none"},
         "^# line set to 115200 baud, flow none$",
         "BAUD 115200"},
    };
    for (const LineSettingsCase &settings : cases) {
        SCOPED_TRACE(settings.said);
        SimProcess sim;
        ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--name", "SIM"}));
        std::vector<std::string> argv = {TAVREL_TERM_PATH};
        argv.insert(argv.end(), settings.options.begin(), settings.options.end());
        argv.push_back("6");
        ChildProcess term;
        ASSERT_TRUE(StartChild(&term, argv, {"TAVRELCOM_COM6=" + sim.path}));
        EXPECT_TRUE(OutputHas(&term, settings.said, BOUND_MS)) << Errors(&term);
        if (settings.baud != nullptr) {
            EXPECT_TRUE(SimReported(&sim, settings.baud, BOUND_MS));
        }
        // Traffic must still pass both ways under the new settings.
        TypeLine(&term, "PING");
        EXPECT_TRUE(OutputHas(&term, "^< PONG$", BOUND_MS));
        StopChild(&term);
        StopSim(&sim);
    }
}

// Ways to end the terminal; the test below turns each into a typed command, a closed input or a
// signal.
enum CloseWay { CLOSE_QUIT, CLOSE_EOF, CLOSE_SIGINT, CLOSE_SIGTERM };

struct CloseCase {
    const char *what;
    CloseWay way;
    const char *said; // the terminal's last word before the close, or nullptr
};

TEST(TerminalClose, EveryWayOutClosesThePortAndExitsZero) {
    const CloseCase cases[] = {
        {"/quit", CLOSE_QUIT, nullptr},
        {"end of input", CLOSE_EOF, "^# end of input$"},
        {"SIGINT", CLOSE_SIGINT, "^# interrupted$"},
        {"SIGTERM", CLOSE_SIGTERM, "^# interrupted$"},
    };
    for (const CloseCase &close : cases) {
        SCOPED_TRACE(close.what);
        SimProcess sim;
        ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--name", "SIM"}));
        std::vector<std::string> env = {"TAVRELCOM_COM6=" + sim.path};
        ChildProcess term;
        ASSERT_TRUE(StartChild(&term, {TAVREL_TERM_PATH, "--name", "SIM", "6"}, env));
        ASSERT_TRUE(OutputHas(&term, "^# COM6 open in", BOUND_MS)) << Errors(&term);
        if (close.way == CLOSE_QUIT)
            TypeLine(&term, "/quit");
        else if (close.way == CLOSE_EOF)
            CloseInput(&term);
        else
            SignalChild(&term, close.way == CLOSE_SIGINT ? SIGINT : SIGTERM);
        // A signal must also end in exit code 0, so the terminal has to handle it rather than be
        // killed by it. After the exit no more output can come, which is why the checks below pass
        // 0.
        EXPECT_EQ(WaitExit(&term, BOUND_MS), 0);
        if (close.said != nullptr) {
            EXPECT_TRUE(OutputHas(&term, close.said, 0)) << Output(&term);
        }
        EXPECT_TRUE(OutputHas(&term, "^# COM6 closed in [0-9]+ ms$", 0)) << Output(&term);
        StopChild(&term);
        // Released: another terminal opens the same port at once.
        ChildProcess next;
        ASSERT_TRUE(StartChild(&next, {TAVREL_TERM_PATH, "6"}, env));
        EXPECT_TRUE(OutputHas(&next, "^# COM6 open in", BOUND_MS)) << Errors(&next);
        StopChild(&next);
        StopSim(&sim);
    }
}

TEST_F(TerminalSession, LinesTypedJustBeforeEndOfInputAreStillSent) {
    ASSERT_TRUE(StartRig(&rig, {"--name", "SIM"}, {}));
    // Twenty numbered lines and one without a newline are written in one piece and the input is
    // closed at once, so the terminal meets the end of input with lines still to send.
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += "ECHO line " + std::to_string(i) + "\n";
    burst += "ECHO unterminated last line";
    ASSERT_TRUE(WriteInput(&term, burst));
    CloseInput(&term);
    EXPECT_EQ(WaitExit(&term, BOUND_MS), 0);
    EXPECT_TRUE(SimReported(&sim, "RX ECHO line 19", BOUND_MS)) << Output(&term);
    EXPECT_TRUE(SimReported(&sim, "RX ECHO unterminated last line", BOUND_MS)) << SimReports(&sim);
}

} // namespace
