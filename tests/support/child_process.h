// A program under test as a child process: its stdin to type into, its
// stdout and stderr collected as they come, its exit status. Two reader
// threads drain the pipes, so the child never blocks on a full one however
// long the test takes to look.
#ifndef TAVRELCOM_TEST_CHILD_PROCESS_H
#define TAVRELCOM_TEST_CHILD_PROCESS_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ChildProcess {
    int pid = -1;
    int input = -1;  // the child's stdin
    int output = -1; // the child's stdout
    int errors = -1; // the child's stderr
    std::mutex lock;
    std::condition_variable grown;  // signalled when stdout grows or closes
    std::string out;                // guarded by lock
    std::string err;                // guarded by lock
    std::vector<std::string> lines; // out's lines, guarded by lock; an unended last one once closed
    bool outClosed = false;         // guarded by lock
    std::thread outReader;
    std::thread errReader;
    size_t nextLine = 0; // lines before this were taken by TakeOutputLine
    int status = -1;     // exit code, 128 + signal, or -1 while running
    long cpuMs = 0;      // user and system time, known once reaped
};

// argv[0] is the program's path; extraEnv holds "NAME=value" entries added to ours.
bool StartChild(ChildProcess *child, const std::vector<std::string> &argv,
                const std::vector<std::string> &extraEnv = {});
// The same with env as the child's whole environment.
bool StartChildWithEnvironment(ChildProcess *child, const std::vector<std::string> &argv,
                               const std::vector<std::string> &env);
bool WriteInput(ChildProcess *child, const std::string &bytes);
// Writes line and a line feed.
bool TypeLine(ChildProcess *child, const std::string &line);
void CloseInput(ChildProcess *child);
void SignalChild(ChildProcess *child, int signal);

// Waits for a stdout line that satisfies match.
bool WaitOutputLine(ChildProcess *child, const std::function<bool(const std::string &)> &match,
                    unsigned timeoutMs);
// Waits for a stdout line matching the ECMAScript regex.
bool OutputHas(ChildProcess *child, const std::string &pattern, unsigned timeoutMs);
// Waits for the next stdout line, after the last one taken, that starts with
// prefix; lines passed over on the way are not looked at again.
bool TakeOutputLine(ChildProcess *child, const std::string &prefix, std::string *line,
                    unsigned timeoutMs);
int CountOutputLines(ChildProcess *child, const std::string &line);

// Waits for the exit; on time-out kills the child and returns -1.
int WaitExit(ChildProcess *child, unsigned timeoutMs);
// Kills a child still running and collects everything.
void StopChild(ChildProcess *child);

std::string Output(ChildProcess *child);
std::string Errors(ChildProcess *child);
std::vector<std::string> OutputLines(ChildProcess *child);
std::vector<std::string> SplitLines(const std::string &text);

#endif
