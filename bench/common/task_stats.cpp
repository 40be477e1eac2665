/*
 * Reads the process's own figures from /proc: scheduler totals over its other threads, and single
 * sizes from the status file.
 */
#include "task_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool ReadSchedstat(const char *tid, uint64_t *runNs, uint64_t *slices) {
    char path[320];
    snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", tid);
    FILE *file = fopen(path, "r");
    if (file == nullptr)
        return false;
    unsigned long long run = 0, wait = 0, count = 0;
    // The fields are time on a CPU, time waiting to run, and number of time slices; the waiting
    // time is read only to reach the third.
    int fields = fscanf(file, "%llu %llu %llu", &run, &wait, &count);
    fclose(file);
    *runNs = run;
    *slices = count;
    return fields == 3;
}

} // namespace

bool SumOtherThreads(TaskTotals *totals) {
    *totals = TaskTotals{};
    long self = syscall(SYS_gettid);
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool ok = true;
    while (dirent *entry = readdir(tasks)) {
        // Skips "." and ".." as well as the calling thread, whose own measuring work would
        // otherwise be counted.
        if (entry->d_name[0] == '.' || atol(entry->d_name) == self)
            continue;
        uint64_t runNs = 0, slices = 0;
        if (!ReadSchedstat(entry->d_name, &runNs, &slices)) {
            // A thread may end between the listing and the read. The others are still summed, but
            // the result is reported as incomplete.
            ok = false;
            continue;
        }
        totals->runNs += runNs;
        totals->wakeups += slices;
        ++totals->threads;
    }
    closedir(tasks);
    return ok;
}

long StatusKiB(const char *field) {
    FILE *file = fopen("/proc/self/status", "r");
    if (file == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    // The colon must follow directly, so a field name that is only the start of a longer one does
    // not match.
    size_t length = strlen(field);
    while (fgets(line, sizeof line, file) != nullptr)
        if (strncmp(line, field, length) == 0 && line[length] == ':')
            kib = atol(line + length + 1);
    fclose(file);
    return kib;
}
