// The simulated instrument as a child process: commands go to its stdin, its
// reports are its stdout lines.
#ifndef TAVRELCOM_TEST_SIM_PROCESS_H
#define TAVRELCOM_TEST_SIM_PROCESS_H

#include "child_process.h"

#include <string>
#include <vector>

struct SimProcess {
    ChildProcess process;
    std::string path; // its pty's slave, from its READY report
};

// Starts the instrument with options and waits for READY.
bool StartSim(SimProcess *sim, const std::string &program, const std::vector<std::string> &options);
// Asks it to quit and waits a while; kills it when it does not.
void StopSim(SimProcess *sim);
bool SendSimCommand(SimProcess *sim, const std::string &command);
// Waits for a report equal to line, made at any time.
bool SimReported(SimProcess *sim, const std::string &line, unsigned timeoutMs);
// Waits for the next report, after the last one taken, that starts with prefix.
bool TakeSimReport(SimProcess *sim, const std::string &prefix, std::string *line,
                   unsigned timeoutMs);
int CountSimReports(SimProcess *sim, const std::string &line);
// Every report so far, one a line, for failure messages.
std::string SimReports(SimProcess *sim);

#endif
