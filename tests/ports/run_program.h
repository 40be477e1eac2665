// A built program run to its end with a given environment: its stdout and
// exit status. Kept to what these tests need.
#ifndef TAVREL_TEST_RUN_PROGRAM_H
#define TAVREL_TEST_RUN_PROGRAM_H

#include <string>
#include <vector>

struct ProgramRun {
    std::string output;
    int status = -1; // exit code, 128 + signal, -1 when it had to be killed
};

// env is the whole environment; a program still running after boundMs is killed.
ProgramRun RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      unsigned boundMs);

#endif
