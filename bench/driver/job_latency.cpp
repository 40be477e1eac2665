// Line round trips against an echoing peer: from handing a command line to
// the port to having its echo back as a line. Busy: back to back on one port.
// Idle: each round trip on a port that has been quiet for gapMs; the ports
// take turns so that the samples come gapMs / ports apart.
#include "jobs.h"

#include "clock.h"
#include "results.h"
#include "stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned MAX_PORTS = 10;
const uint64_t REPLY_NS = 10000000000ull;
const unsigned WARMUP_TRIPS = 3;

struct Trip {
    unsigned serial;
    char line[64];
    char reply[LINE_CAPACITY];
};

// Milliseconds for one round trip, or a negative value when it failed.
double RoundTrip(const PortOps *ops, BenchPort *port, Trip *trip) {
    snprintf(trip->line, sizeof trip->line, "PING %08u\n", trip->serial++);
    size_t length = strlen(trip->line) - 1;
    uint64_t start = NowNs();
    while (!ops->writeText(port, trip->line)) {
        if (NowNs() - start > REPLY_NS)
            return -1;
        ops->wait(port, false, true, 100);
    }
    while (!ops->readLine(port, trip->reply, sizeof trip->reply)) {
        if (NowNs() - start > REPLY_NS)
            return -1;
        ops->wait(port, true, false, 1000);
    }
    uint64_t end = NowNs();
    if (strlen(trip->reply) != length || strncmp(trip->reply, trip->line, length) != 0)
        return -2;
    return MsBetween(start, end);
}

void ReportDistribution(const char *impl, const char *mode, double *samples, unsigned n) {
    char figure[64];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(figure, sizeof figure, "latency.%s", mode);
        ReportSample(impl, figure, samples[i]);
    }
    const struct {
        const char *name;
        double p;
    } points[] = {{"p50", 0.5}, {"p90", 0.9}, {"p99", 0.99}, {"max", 1.0}};
    for (const auto &point : points) {
        snprintf(figure, sizeof figure, "latency.%s.%s", mode, point.name);
        ReportValue(impl, figure, Quantile(samples, n, point.p));
    }
}

} // namespace

int JobLatency(const PortOps *ops, const Options *o) {
    bool idle = strcmp(o->mode, "idle") == 0;
    unsigned n = idle ? o->ports : 1;
    if (n > MAX_PORTS)
        return 1;
    FarEnd peers[MAX_PORTS];
    BenchPort *ports = static_cast<BenchPort *>(calloc(n, sizeof(BenchPort)));
    Trip *trip = static_cast<Trip *>(calloc(1, sizeof(Trip)));
    double *samples = static_cast<double *>(calloc(o->samples, sizeof(double)));
    unsigned started = 0, opened = 0;
    int status = 0;
    for (; started < n; ++started)
        if (!StartPeer(&peers[started], o->peer) || !FarEndAsk(&peers[started], "echo"))
            break;
    for (; started == n && opened < n; ++opened)
        if (!ops->open(&ports[opened], peers[opened].path, opened + 1))
            break;
    if (opened < n)
        status = 1;
    // The first trips load code and fill caches; they are not counted.
    for (unsigned i = 0; i < opened * WARMUP_TRIPS && status == 0; ++i)
        if (RoundTrip(ops, &ports[i % opened], trip) < 0)
            status = 1;
    char detail[96] = "every echo matched";
    bool ok = status == 0;
    for (unsigned rep = 0; rep < o->reps && status == 0; ++rep) {
        for (unsigned i = 0; i < o->samples && status == 0; ++i) {
            if (idle)
                SleepMs(o->gapMs / n);
            double ms = RoundTrip(ops, &ports[i % n], trip);
            if (ms < 0) {
                snprintf(detail, sizeof detail, "%s", ms == -1 ? "no echo" : "wrong echo");
                ok = false;
                status = ms == -1 ? 1 : 0;
                break;
            }
            samples[i] = ms;
        }
        if (ok)
            ReportDistribution(ops->name, o->mode, samples, o->samples);
    }
    char what[32];
    snprintf(what, sizeof what, "latency.%s", o->mode);
    ReportCheck(ops->name, what, ok, detail);
    for (unsigned i = 0; i < opened; ++i)
        ops->close(&ports[i]);
    for (unsigned i = 0; i < started; ++i)
        FarEndStop(&peers[i]);
    free(samples);
    free(trip);
    free(ports);
    return status;
}
