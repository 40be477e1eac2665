// The probe as a user runs it: tavrel-ports (and tavrel-term --list) with
// COM3 on the simulated instrument, COM4 on a pty nobody answers, COM5 on a
// pty another program holds open. Judged by what the far ends saw and by the
// ptys' line settings and locks afterwards, not by the tool's word alone.
#include "TavrelCOM.h"
#include "fake_sysfs.h"
#include "pty_pair.h"
#include "child_process.h"
#include "sim_process.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The tests search it for sanitizer options, as the
// tools they start get an explicit environment and inherit nothing.
extern char **environ;

namespace {

// Leaves 30 s beyond the 60 s that most probing runs pass as --timeout, so the tool's own bound
// runs out first.
const unsigned RUN_BOUND_MS = 90000;
// The simulator reports from its own process, so a report may trail the tool's exit; waits for one
// last up to this long.
const unsigned FAR_END_MS = 2000;

// A built program run to its end: its stdout and exit status (-1 when it had
// to be killed).
struct ProgramRun {
    std::string output;
    // Stays -1 also when the program could not be started, so a check of the status catches both.
    int status = -1;
};

// env is the program's whole environment.
ProgramRun RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      unsigned boundMs) {
    ProgramRun run;
    ChildProcess child;
    if (!StartChildWithEnvironment(&child, argv, env))
        return run;
    // A program that reads its input meets end of file instead of waiting for a user.
    CloseInput(&child);
    // Output is taken only after the exit, when nothing more will be written, and before StopChild
    // ends the use of the child.
    run.status = WaitExit(&child, boundMs);
    run.output = Output(&child);
    StopChild(&child);
    return run;
}

bool ReadSettings(const std::string &path, termios *t) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. No lock is asked for,
    // so COM5 can be read while heldPort has it.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool ok = tcgetattr(fd, t) == 0;
    close(fd);
    return ok;
}

// Settings no probe would choose: 4800 baud, no XON/XOFF, VMIN 3.
bool SetUnusualSettings(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfsetspeed(&t, B4800);
    // The cast makes the mask unsigned before it is inverted, matching the type of c_iflag.
    t.c_iflag &= ~tcflag_t(IXON | IXOFF);
    t.c_cc[VMIN] = 3;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Compared field by field, with the speeds through their accessors: a memcmp of the whole struct
// would also judge padding and members that no test is about.
bool SameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether a program asking for the port the way the library does gets it.
bool Free(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A flock belongs to the open file description, not to the process, so even a lock this same
    // process holds through heldPort makes this fail. LOCK_NB returns at once instead of waiting
    // for the holder.
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the only descriptor drops the lock just taken, so asking leaves the port as it was.
    close(fd);
    return free;
}

// With multiline, ^ and $ match at every line of the output, not just at its ends. The pattern is
// an ECMAScript regex, so callers escape literal parentheses, brackets and braces; a device path
// goes in as it is.
bool Has(const std::string &text, const std::string &pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

// SetUp builds the three ports and records their settings, Run starts a tool that sees just these
// ports, and ExpectLeftAsFound compares the ptys with the record afterwards. Settings and locks
// are read by path in this process, independent of what the tool prints.
class PortsProbe : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MakeFakeSysfs(&emptyMachine));
        ASSERT_TRUE(StartSim(&answering, TAVREL_SIM_PATH, {"--name", "SIM", "--version", "2.4.1"}));
        ASSERT_TRUE(OpenPtyPair(&silent));
        ASSERT_TRUE(StartSim(&held, TAVREL_SIM_PATH, {"--name", "SIM"}));
        ASSERT_TRUE(SetUnusualSettings(silent.slave));
        // The simulator owns the other end of this pty, so the slave is reached by its path. The
        // settings outlast the close below because the simulator keeps the master open.
        int fd = open(answering.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SetUnusualSettings(fd));
        close(fd);
        // Another program (this one) has COM5 open through the library.
        setenv("TAVRELCOM_COM5", held.path.c_str(), 1);
        // Opened without a name or trailer, so no identification is sent. The count of zero "RX
        // VER" in ExpectLeftAsFound depends on that.
        heldPort = TavrelCOMOpen(5, nullptr, nullptr);
        ASSERT_NE(heldPort, nullptr);
        // Recorded after the library opened COM5, since that open may set the line up; earlier
        // values would not be a fair baseline. The order must match paths in ExpectLeftAsFound.
        for (const std::string &path : {answering.path, silent.path, held.path}) {
            termios t;
            ASSERT_TRUE(ReadSettings(path, &t));
            before.push_back(t);
        }
    }

    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp failed, possibly before the port was opened.
        if (heldPort != nullptr)
            TavrelCOMClose(heldPort);
        // The variable belongs to the whole test process; left set, it would point later tests at
        // a pty that is gone.
        unsetenv("TAVRELCOM_COM5");
        StopSim(&answering);
        StopSim(&held);
        ClosePtyPair(&silent);
        RemoveFakeSysfs(&emptyMachine);
    }

    // The machine's own ports stay out of it: sysfs is an empty tree.
    ProgramRun Run(std::vector<std::string> argv) {
        std::vector<std::string> env = {"TAVRELCOM_COM3=" + answering.path,
                                        "TAVRELCOM_COM4=" + silent.path,
                                        "TAVRELCOM_COM5=" + held.path};
        // Passes on variables such as ASAN_OPTIONS or UBSAN_OPTIONS, so a sanitizer build of the
        // tool runs with the same options as the test. A null pointer ends the list.
        for (char **var = environ; *var != nullptr; ++var)
            if (strstr(*var, "SAN_OPTIONS=") != nullptr)
                env.push_back(*var);
        argv.push_back("--root");
        argv.push_back(emptyMachine.root);
        ProgramRun run = RunProgram(argv, env, RUN_BOUND_MS);
        return run;
    }

    // Every pty has the settings it had, and nobody holds the two the probe opened.
    void ExpectLeftAsFound() {
        const std::string paths[] = {answering.path, silent.path, held.path};
        for (size_t i = 0; i < 3; ++i) {
            termios after;
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_TRUE(ReadSettings(paths[i], &after));
            EXPECT_TRUE(SameSettings(before[i], after)) << "line settings changed on " << paths[i];
        }
        EXPECT_TRUE(Free(answering.path));
        EXPECT_TRUE(Free(silent.path));
        EXPECT_FALSE(Free(held.path)); // still ours
        // The busy port was not touched: its instrument heard nothing.
        EXPECT_EQ(CountSimReports(&held, "RX VER"), 0);
    }

    FakeSysfs emptyMachine;
    SimProcess answering;
    PtyPair silent;
    SimProcess held;
    void *heldPort = nullptr;
    std::vector<termios> before;
};

TEST_F(PortsProbe, TheVersionQueryShowsWhoAnswersAndTouchesNoBusyPort) {
    ProgramRun run = Run({TAVREL_PORTS_PATH, "--probe", "--timeout", "60"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM3 answered in [0-9]+ ms: 2 line\\(s\\)$")) << run.output;
    EXPECT_TRUE(Has(run.output, "^ +< VER SIM 2.4.1$")) << run.output;
    EXPECT_TRUE(Has(run.output, "^ +< VER END 0$")) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM4 silent in [0-9]+ ms: no reply")) << run.output;
    EXPECT_TRUE(Has(run.output, "^COM5 +" + held.path + " +busy")) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM5 busy: in use by another program: not touched"))
        << run.output;
    EXPECT_FALSE(Has(run.output, "NOT restored")) << run.output;
    // The wait comes first, as a count taken at once could miss a report still on its way. The
    // count then rules out a second query.
    EXPECT_TRUE(SimReported(&answering, "RX VER", FAR_END_MS));
    // Exactly one query: "RX VER" twice would mean the port was asked again.
    EXPECT_EQ(CountSimReports(&answering, "RX VER"), 1);
    // All the silent port was sent is the query.
    EXPECT_EQ(DrainFarEnd(silent, 200), "\nVER\n");
    ExpectLeftAsFound();
}

TEST_F(PortsProbe, ANameFindsTheInstrumentsPort) {
    ProgramRun run = Run({TAVREL_PORTS_PATH, "--probe", "SIM", "--timeout", "60"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM3 identified in [0-9]+ ms: \"SIM\" answered$"))
        << run.output;
    // With a name given, a port that stays silent is "rejected"; the plain version query calls the
    // same port "silent".
    EXPECT_TRUE(Has(run.output, "probe: COM4 rejected in [0-9]+ ms: no instrument named \"SIM\""))
        << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM5 busy")) << run.output;
    EXPECT_TRUE(Has(run.output, "^found \"SIM\" on COM3 \\(" + answering.path + "\\)$"))
        << run.output;
    EXPECT_FALSE(Has(run.output, "found \"SIM\" on COM[45]")) << run.output;
    EXPECT_FALSE(Has(run.output, "NOT restored")) << run.output;
    ExpectLeftAsFound();
}

TEST_F(PortsProbe, AProbePastItsBoundIsKilledAndTheLineStillPutBack) {
    // Identifying a silent port takes two passes of about 2 s; the bound is 1 s.
    ProgramRun run = Run({TAVREL_PORTS_PATH, "--probe", "SIM", "--timeout", "1", "--port", "4"});
    // The same status as for a name nobody answers to: 3 means not found, whatever the cause.
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM4 timed-out in [0-9]+ ms: gave up after [0-9]+ ms, "
                                "probe killed$"))
        << run.output;
    // COM3 is mapped in the environment as always, so its absence shows that --port 4 narrowed the
    // run.
    EXPECT_FALSE(Has(run.output, "COM3")) << run.output;
    EXPECT_TRUE(Has(run.output, "^\"SIM\" answered on no port$")) << run.output;
    // A killed process cannot clean up after itself, so unchanged settings here mean the line was
    // restored from outside the probe.
    ExpectLeftAsFound();
    EXPECT_EQ(CountSimReports(&answering, "RX VER"), 0);
}

TEST_F(PortsProbe, AnotherNameIsNotFoundAndSaysSoInItsExitStatus) {
    // The instrument on COM3 does answer, but as SIM, so this is a refusal by name and not a
    // silence.
    ProgramRun run = Run({TAVREL_PORTS_PATH, "--probe", "NOBODY", "--port", "3"});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM3 rejected in [0-9]+ ms")) << run.output;
    ExpectLeftAsFound();
}

TEST_F(PortsProbe, TheTerminalListsAndProbesTheSame) {
    ProgramRun run =
        Run({TAVREL_TERM_PATH, "--list", "--probe", "SIM", "--json", "--port", "3", "--port", "5"});
    // One identified port is enough for status 0; the busy COM5 does not spoil it.
    ASSERT_EQ(run.status, 0) << run.output;
    // The pattern fixes the order of the keys and the spacing too, so a change in the JSON layout
    // fails here.
    EXPECT_TRUE(Has(run.output, "\"routes\": \\[\\{\"com\": 3, \"source\": \"TAVRELCOM_COM3\", "
                                "\"openable\": true\\}\\], \"device\": \"" +
                                    answering.path + "\""))
        << run.output;
    EXPECT_TRUE(Has(run.output, "\"probe\": \\{\"com\": 3, \"result\": \"identified\""))
        << run.output;
    EXPECT_TRUE(Has(run.output, "\"state\": \"busy\"")) << run.output;
    EXPECT_TRUE(Has(run.output, "\"probe\": \\{\"com\": 5, \"result\": \"busy\"")) << run.output;
    EXPECT_FALSE(Has(run.output, "COM4|\"com\": 4")) << run.output;
    ExpectLeftAsFound();
}

// Numbers above 9 are listed as reachable and probed like the rest.
TEST(PortsProbeHighNumbers, PortsAboveNineAreProbedAndFound) {
    FakeSysfs emptyMachine;
    ASSERT_TRUE(MakeFakeSysfs(&emptyMachine));
    SimProcess wanted, other;
    ASSERT_TRUE(StartSim(&wanted, TAVREL_SIM_PATH, {"--name", "SIM"}));
    ASSERT_TRUE(StartSim(&other, TAVREL_SIM_PATH, {"--name", "OTHER"}));
    std::vector<std::string> env = {"TAVRELCOM_COM12=" + wanted.path,
                                    "TAVRELCOM_COM23=" + other.path};
    for (char **var = environ; *var != nullptr; ++var)
        if (strstr(*var, "SAN_OPTIONS=") != nullptr)
            env.push_back(*var);
    ProgramRun run = RunProgram(
        {TAVREL_PORTS_PATH, "--probe", "SIM", "--timeout", "60", "--root", emptyMachine.root}, env,
        RUN_BOUND_MS);
    ProgramRun json =
        RunProgram({TAVREL_PORTS_PATH, "--json", "--root", emptyMachine.root}, env, RUN_BOUND_MS);
    // Both runs are over, and removing the tree before the first check on them means a failed
    // ASSERT cannot leave it behind.
    RemoveFakeSysfs(&emptyMachine);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "probe: COM12 identified in [0-9]+ ms: \"SIM\" answered$"))
        << run.output;
    // OTHER replied under a different name, and the message says so, unlike the one for a port
    // where nothing answered.
    EXPECT_TRUE(Has(run.output, "probe: COM23 rejected in [0-9]+ ms: no instrument named "
                                "\"SIM\" answered: an instrument answered, but not as asked$"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "^found \"SIM\" on COM12 \\(" + wanted.path + "\\)$"))
        << run.output;
    EXPECT_FALSE(Has(run.output, "note:")) << run.output;
    // The far end confirms that COM23 was really asked.
    EXPECT_TRUE(SimReported(&other, "RX VER", FAR_END_MS));
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_TRUE(Has(json.output, "\"com\": 23, \"source\": \"TAVRELCOM_COM23\", "
                                 "\"openable\": true"))
        << json.output;
    StopSim(&wanted);
    StopSim(&other);
}

TEST(PortsTool, ListsAndExportsTheMachineItIsShown) {
    FakeSysfs machine;
    ASSERT_TRUE(MakeFakeSysfs(&machine));
    FakeMachine(machine);
    // The empty environment maps no COM numbers, so the numbers shown come from the fake machine
    // alone.
    ProgramRun list = RunProgram({TAVREL_PORTS_PATH, "--root", machine.root}, {}, RUN_BOUND_MS);
    ProgramRun exported =
        RunProgram({TAVREL_PORTS_PATH, "--root", machine.root, "--export"}, {}, RUN_BOUND_MS);
    RemoveFakeSysfs(&machine);
    ASSERT_EQ(list.status, 0) << list.output;
    // The state column is matched by its shape only; any lower-case word will do.
    EXPECT_TRUE(Has(list.output, "^COM1 +/dev/ttyS0 +[a-z-]+ +driver serial$")) << list.output;
    EXPECT_TRUE(Has(list.output, "^- +/dev/ttyUSB0 +[a-z-]+ +0403:6001 +FTDI, FT232R USB UART, "
                                 "serial A1B2C3, driver ftdi_sio$"))
        << list.output;
    EXPECT_TRUE(Has(list.output, "^ +by-id: " + std::string(FAKE_ADAPTER_BY_ID) + "$"))
        << list.output;
    EXPECT_TRUE(Has(list.output, "^ +note: no COM number reaches this port; open it by its path, "
                                 "or give it a number: TAVRELCOM_COM2=" +
                                     std::string(FAKE_ADAPTER_BY_ID) + "$"))
        << list.output;
    ASSERT_EQ(exported.status, 0) << exported.output;
    // The export gives the same assignment as the note in the list, alone on its line.
    EXPECT_TRUE(Has(exported.output, "^TAVRELCOM_COM2=" + std::string(FAKE_ADAPTER_BY_ID) + "$"))
        << exported.output;
}

} // namespace
