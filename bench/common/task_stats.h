#ifndef BENCH_TASK_STATS_H
#define BENCH_TASK_STATS_H

#include <cstdint>

// The scheduler's own accounting (/proc/self/task/*/schedstat), summed over
// every thread of the process except the calling one: time on a CPU and the
// number of times a thread was put on one, i.e. its wake-ups.
struct TaskTotals {
    uint64_t runNs;
    uint64_t wakeups;
    unsigned threads;
};

bool SumOtherThreads(TaskTotals *totals);
// A size from /proc/self/status in KiB ("VmRSS", "VmSize"), or -1.
long StatusKiB(const char *field);

#endif
