// A program under test as a child process: its stdin to type into, its
// stdout and stderr collected line by line, its exit status.
#ifndef TAVRELCOM_TEST_CHILD_PROCESS_H
#define TAVRELCOM_TEST_CHILD_PROCESS_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ChildProcess {
    int pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::mutex lock;
    std::string out; // guarded by lock
    std::string err; // guarded by lock
    std::thread outReader;
    std::thread errReader;
    int status = -1; // exit code, 128 + signal, or -1 while running
};

// argv[0] is the program's path; extraEnv holds "NAME=value" entries added to ours.
bool StartChild(ChildProcess *child, const std::vector<std::string> &argv,
                const std::vector<std::string> &extraEnv = {});
void TypeLine(ChildProcess *child, const std::string &line);
void CloseInput(ChildProcess *child);
void SignalChild(ChildProcess *child, int signal);
// Waits for a stdout line matching the ECMAScript regex.
bool OutputHas(ChildProcess *child, const std::string &pattern, unsigned timeoutMs);
// Waits for the exit; on time-out kills the child and returns -1.
int WaitExit(ChildProcess *child, unsigned timeoutMs);
// Kills a child still running and collects everything.
void StopChild(ChildProcess *child);
std::string Output(ChildProcess *child);
std::string Errors(ChildProcess *child);
std::vector<std::string> SplitLines(const std::string &text);

#endif
