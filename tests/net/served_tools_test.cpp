// The tools on network ports, as a user runs them: tavrel-ports --probe on
// a COM number mapped to rfc2217://, tavrel-term given the name itself, and
// the terminal's words for a port nobody serves.
#include "child_process.h"
#include "net_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

const unsigned RUN_BOUND_MS = 60000;

struct ProgramRun {
    std::string output;
    int status = -1;
};

ProgramRun RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    ProgramRun run;
    ChildProcess child;
    if (!StartChild(&child, argv, env))
        return run;
    CloseInput(&child);
    run.status = WaitExit(&child, RUN_BOUND_MS);
    run.output = Output(&child) + Errors(&child);
    StopChild(&child);
    return run;
}

class ServedTools : public testing::Test {
  protected:
    void TearDown() override { StopSimRig(&rig); }
    SimRig rig;
};

// The machine's own ports stay out of it: sysfs is read under an empty folder.
TEST_F(ServedTools, ProbeIdentifiesAMappedNetworkPort) {
    ASSERT_TRUE(StartSimRig(&rig, true, {"--name", "SIM", "--version", "3.1.4"}));
    char root[] = "/tmp/tavrelcom-empty-root-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string name = Ser2netName(rig.server);
    ProgramRun run =
        RunProgram({TAVREL_PORTS_PATH, "--probe", "SIM", "--port", "3", "--root", root},
                   {"TAVRELCOM_COM3=" + name});
    rmdir(root);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("found \"SIM\" on COM3"), std::string::npos) << run.output;
    EXPECT_TRUE(SimReported(&rig.sim, "RX VER", NET_BOUND_MS)) << SimReports(&rig.sim);
}

TEST_F(ServedTools, TerminalTalksThroughTheServer) {
    ASSERT_TRUE(StartSimRig(&rig, true, {"--name", "SIM"}));
    std::string name = Ser2netName(rig.server);
    ChildProcess term;
    ASSERT_TRUE(StartChild(&term, {TAVREL_TERM_PATH, "--name", "SIM", "--baud", "19200", name}));
    EXPECT_TRUE(OutputHas(&term, "^# .* open in [0-9]+ ms", NET_BOUND_MS)) << Output(&term);
    EXPECT_TRUE(SimReported(&rig.sim, "BAUD 19200", NET_BOUND_MS)) << SimReports(&rig.sim);
    TypeLine(&term, "PING");
    EXPECT_TRUE(OutputHas(&term, "^< PONG$", NET_BOUND_MS)) << Output(&term);
    CloseInput(&term);
    EXPECT_EQ(WaitExit(&term, NET_BOUND_MS), 0) << Output(&term) << Errors(&term);
    StopChild(&term);
}

TEST_F(ServedTools, TerminalSaysNobodyListens) {
    std::string name = "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    ProgramRun run = RunProgram({TAVREL_TERM_PATH, name}, {});
    EXPECT_EQ(run.status, 6) << run.output; // open failed
    EXPECT_NE(run.output.find("connection refused"), std::string::npos) << run.output;
}

} // namespace
