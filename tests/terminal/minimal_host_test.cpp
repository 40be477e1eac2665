// The README's minimal host program, run against the simulated instrument.
#include "child_process.h"
#include "sim_process.h"

#include <gtest/gtest.h>

namespace {

struct HostCase {
    std::vector<std::string> args;
    int status;
    const char *out; // the one stdout line, or "" for none
};

// One simulator serves all cases in turn, so each host has to release the port before the next can
// open it. The second argument is the name to insist on, and "OTHER" ends in status 1 with no
// output. The third is the line to send, PING when it is left out.
TEST(MinimalHost, OpensIdentifiesSendsAndPrintsTheReply) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--name", "SIM"}));
    const HostCase cases[] = {
        {{"8", "SIM"}, 0, "PING -> PONG"},
        {{"8", "SIM", "ECHO from C"}, 0, "ECHO from C -> from C"},
        {{"8"}, 0, "PING -> PONG"},
        {{"8", "OTHER"}, 1, ""},
    };
    for (const HostCase &host : cases) {
        SCOPED_TRACE(testing::PrintToString(host.args));
        std::vector<std::string> argv = {MINIMAL_HOST_PATH};
        argv.insert(argv.end(), host.args.begin(), host.args.end());
        ChildProcess child;
        // The mapping is handed to the child alone, so port 8 leads to the simulator's pty there
        // and this process's environment stays as it was.
        ASSERT_TRUE(StartChild(&child, argv, {"TAVRELCOM_COM8=" + sim.path}));
        CloseInput(&child);
        EXPECT_EQ(WaitExit(&child, 20000), host.status) << Errors(&child);
        std::vector<std::string> out = SplitLines(Output(&child));
        if (*host.out == '\0') {
            EXPECT_TRUE(out.empty());
        } else {
            // Comparing whole vectors also checks the number of lines, so an extra line fails.
            EXPECT_EQ(out, std::vector<std::string>{host.out});
        }
        StopChild(&child);
    }
    StopSim(&sim);
}

} // namespace
