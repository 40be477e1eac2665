/*
 * Maps the instrument's line protocol onto the child-process helpers: a command is one typed line,
 * a report one line of output. StartSim comes first, because it waits for the READY report and
 * takes the pty path from it; commands and report queries then work on the same child until
 * StopSim.
 */
#include "sim_process.h"

namespace {

const unsigned READY_BOUND_MS = 10000;
const unsigned QUIT_BOUND_MS = 5000;
const size_t READY_PREFIX = 6; // "READY "

} // namespace

bool StartSim(SimProcess *sim, const std::string &program,
              const std::vector<std::string> &options) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string ready;
    if (!StartChild(&sim->process, argv) ||
        !TakeOutputLine(&sim->process, "READY ", &ready, READY_BOUND_MS))
        return false;
    // "READY /dev/pts/3" becomes "/dev/pts/3". The line is known to start with the prefix, so
    // substr cannot be out of range.
    sim->path = ready.substr(READY_PREFIX);
    return true;
}

void StopSim(SimProcess *sim) {
    if (sim->process.pid > 0 && sim->process.status < 0) {
        // The command has to go out before the input is closed, as nothing can be typed
        // afterwards.
        SendSimCommand(sim, "quit");
        CloseInput(&sim->process);
        WaitExit(&sim->process, QUIT_BOUND_MS);
    }
    StopChild(&sim->process);
}

bool SendSimCommand(SimProcess *sim, const std::string &command) {
    return TypeLine(&sim->process, command);
}

bool SimReported(SimProcess *sim, const std::string &line, unsigned timeoutMs) {
    return WaitOutputLine(
        &sim->process, [&](const std::string &report) { return report == line; }, timeoutMs);
}

bool TakeSimReport(SimProcess *sim, const std::string &prefix, std::string *line,
                   unsigned timeoutMs) {
    return TakeOutputLine(&sim->process, prefix, line, timeoutMs);
}

int CountSimReports(SimProcess *sim, const std::string &line) {
    return CountOutputLines(&sim->process, line);
}

std::string SimReports(SimProcess *sim) {
    std::string text = "instrument reports:\n";
    for (const std::string &line : OutputLines(&sim->process))
        text += "  " + line + "\n";
    return text;
}
