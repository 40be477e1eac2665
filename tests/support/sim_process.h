// The simulated instrument as a child process: its pty, its reports, its
// control channel.
#ifndef TAVRELCOM_TEST_SIM_PROCESS_H
#define TAVRELCOM_TEST_SIM_PROCESS_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimProcess {
    int pid = -1;
    int control = -1; // the instrument's stdin
    int reports = -1; // the instrument's stdout
    std::string path; // its pty's slave
    std::mutex lock;
    std::vector<std::string> lines; // reports so far, guarded by lock
    std::thread reader;
};

// Starts the instrument with options and waits for READY.
bool StartSim(SimProcess *sim, const std::string &program, const std::vector<std::string> &options);
void StopSim(SimProcess *sim);
void SendSimCommand(SimProcess *sim, const std::string &command);
bool SimReported(SimProcess *sim, const std::string &line, unsigned timeoutMs);
int CountSimReports(SimProcess *sim, const std::string &line);

#endif
