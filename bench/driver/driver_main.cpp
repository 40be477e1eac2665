// tavrel-bench: runs one benchmark job through the library or straight on
// the tty (see options.cpp), printing figures for bench/report.
#include "jobs.h"
#include "results.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

struct JobEntry {
    const char *name;
    int (*run)(const PortOps *, const Options *);
};

const JobEntry JOBS[] = {
    {"transfer", JobTransfer}, {"latency", JobLatency},   {"idle", JobIdle},   {"open", JobOpen},
    {"allocs", JobAllocs},     {"selftest", JobSelfTest}, {"query", JobQuery},
};

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options))
        return 2;
    signal(SIGPIPE, SIG_IGN); // a far end that died shows as a failed step
    const PortOps *ops = nullptr;
    if (strcmp(options.impl, "library") == 0)
        ops = &LIBRARY_OPS;
    else if (strcmp(options.impl, "termios") == 0)
        ops = &TERMIOS_OPS;
    for (const JobEntry &job : JOBS)
        if (ops != nullptr && strcmp(job.name, options.job) == 0) {
            int status = job.run(ops, &options);
            if (status != 0)
                fprintf(stderr, "tavrel-bench: %s %s: a step failed\n", options.impl, job.name);
            return status != 0 ? 1 : FailedChecks() != 0 ? 3 : 0;
        }
    fprintf(stderr, "tavrel-bench: unknown --impl or --job\n");
    return 2;
}
