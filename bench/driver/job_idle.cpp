// Idle cost and memory per open port. Memory: the process's sizes before the
// first port, after it (code and one-time set-up included) and after the
// last, so that the further ports show what each one costs by itself. Idle
// cost: with the ports open and listening and nothing arriving, the
// scheduler's accounting of every thread but this one over a quiet interval.
#include "jobs.h"

#include "clock.h"
#include "results.h"
#include "task_stats.h"

#include <cstdio>
#include <cstdlib>

namespace {

const unsigned MAX_PORTS = 10;

struct Sizes {
    long rss;
    long vsz;
};

Sizes Measure() {
    return Sizes{StatusKiB("VmRSS"), StatusKiB("VmSize")};
}

void Report(const char *impl, unsigned ports, const char *what, double value) {
    char figure[64];
    snprintf(figure, sizeof figure, "idle.%u.%s", ports, what);
    ReportValue(impl, figure, value);
}

void ReportMemory(const char *impl, unsigned n, Sizes before, Sizes first, Sizes last) {
    bool ok = before.rss > 0 && first.rss > 0 && last.rss > 0 && before.vsz > 0;
    ReportCheck(impl, "memory", ok, "sizes from /proc/self/status");
    if (!ok)
        return;
    Report(impl, n, "rss_first_kib", double(first.rss - before.rss));
    if (n < 2)
        return;
    Report(impl, n, "rss_kib", double(last.rss - first.rss) / (n - 1));
    Report(impl, n, "vsz_kib", double(last.vsz - first.vsz) / (n - 1));
}

void MeasureQuiet(const PortOps *ops, const Options *o, unsigned n) {
    TaskTotals first{}, last{};
    uint64_t start = NowNs();
    bool counted = SumOtherThreads(&first);
    SleepMs(o->quietMs);
    counted = SumOtherThreads(&last) && counted;
    double seconds = double(NowNs() - start) / 1e9;
    bool ok = counted && last.threads == first.threads;
    char detail[96];
    snprintf(detail, sizeof detail, "%u ports, %u other threads", n, first.threads);
    ReportCheck(ops->name, "idle", ok, detail);
    if (!ok)
        return;
    Report(ops->name, n, "cpu_us", double(last.runNs - first.runNs) / 1e3 / seconds / n);
    Report(ops->name, n, "wakeups", double(last.wakeups - first.wakeups) / seconds / n);
}

} // namespace

int JobIdle(const PortOps *ops, const Options *o) {
    unsigned n = o->ports;
    if (n > MAX_PORTS)
        return 1;
    FarEnd peers[MAX_PORTS];
    BenchPort *ports = static_cast<BenchPort *>(calloc(n, sizeof(BenchPort)));
    unsigned started = 0, opened = 0;
    for (; started < n; ++started)
        if (!StartPeer(&peers[started], o->peer))
            break;
    Sizes before = Measure(), first = before;
    for (; started == n && opened < n; ++opened) {
        if (!ops->open(&ports[opened], peers[opened].path, opened))
            break;
        if (opened == 0)
            first = Measure();
    }
    int status = opened == n ? 0 : 1;
    if (status == 0) {
        SleepMs(o->settleMs);
        ReportMemory(ops->name, n, before, first, Measure());
    }
    // A listener serving every port is the host's, not a port's: it starts
    // after the memory is read.
    bool listening = status == 0 && ops->listen(ports, n);
    if (status == 0 && !listening)
        status = 1;
    if (status == 0) {
        SleepMs(o->settleMs);
        MeasureQuiet(ops, o, n);
    }
    if (listening)
        ops->unlisten();
    for (unsigned i = 0; i < opened; ++i)
        ops->close(&ports[i]);
    for (unsigned i = 0; i < started; ++i)
        FarEndStop(&peers[i]);
    free(ports);
    return status;
}
