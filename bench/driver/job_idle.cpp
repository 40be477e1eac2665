// Idle cost and memory per open port. Resident memory is read before the
// ports are opened and after; then, with the ports open and listening and
// nothing arriving, the scheduler's accounting of every thread but this one
// gives CPU time and wake-ups over a quiet interval.
#include "jobs.h"

#include "clock.h"
#include "results.h"
#include "task_stats.h"

#include <cstdio>
#include <cstdlib>

namespace {

const unsigned MAX_PORTS = 10;

void Report(const char *impl, unsigned ports, const char *what, double value) {
    char figure[64];
    snprintf(figure, sizeof figure, "idle.%u.%s", ports, what);
    ReportValue(impl, figure, value);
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
    long before = ResidentKiB();
    for (; started == n && opened < n; ++opened)
        if (!ops->open(&ports[opened], peers[opened].path, opened))
            break;
    int status = opened == n ? 0 : 1;
    SleepMs(o->settleMs);
    long after = ResidentKiB();
    bool listening = status == 0 && ops->listen(ports, n);
    if (!listening)
        status = 1;
    TaskTotals first{}, last{};
    if (status == 0) {
        SleepMs(o->settleMs);
        uint64_t start = NowNs();
        bool counted = SumOtherThreads(&first);
        SleepMs(o->quietMs);
        counted = SumOtherThreads(&last) && counted;
        double seconds = double(NowNs() - start) / 1e9;
        bool ok = counted && before > 0 && after > 0 && last.threads == first.threads;
        char detail[96];
        snprintf(detail, sizeof detail, "%u ports, %u other threads", n, first.threads);
        ReportCheck(ops->name, "idle", ok, detail);
        if (ok) {
            Report(ops->name, n, "rss_kib", double(after - before) / n);
            Report(ops->name, n, "cpu_us", double(last.runNs - first.runNs) / 1e3 / seconds / n);
            Report(ops->name, n, "wakeups", double(last.wakeups - first.wakeups) / seconds / n);
        }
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
