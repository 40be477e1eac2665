// Open time against the simulated instrument: no identification; answered at
// once at 9600; answered only after the fall-back to 19200; never answered.
// A fresh instrument for every open, started before the clock runs.
#include "jobs.h"

#include "clock.h"
#include "results.h"

#include <cstdio>
#include <cstring>

namespace {

struct OpenCase {
    const char *name;
    const char *hear;     // the instrument's --hear
    const char *expected; // instrument name the host asks for, NULL: no identification
    bool opens;
};

const OpenCase CASES[] = {
    {"none", "any", nullptr, true},
    {"9600", "9600", "SIM", true},
    {"19200", "19200", "SIM", true},
    {"never", "never", "SIM", false},
};

bool RunCase(const PortOps *ops, const Options *o, const OpenCase &c, BenchPort *port) {
    FarEnd sim;
    const char *argv[] = {o->sim, "--hear", c.hear, nullptr};
    if (!FarEndStart(&sim, argv)) {
        fprintf(stderr, "%s: cannot start %s\n", ops->name, o->sim);
        return false;
    }
    uint64_t start = NowNs();
    bool opened = ops->openIdentify(port, sim.path, 1, c.expected);
    uint64_t end = NowNs();
    if (opened)
        ops->close(port);
    FarEndStop(&sim);
    char figure[32], detail[64];
    snprintf(figure, sizeof figure, "open.%s", c.name);
    snprintf(detail, sizeof detail, "%s as expected", opened ? "opened" : "refused");
    ReportCheck(ops->name, figure, opened == c.opens, opened == c.opens ? detail : "wrong outcome");
    ReportValue(ops->name, figure, MsBetween(start, end));
    return true;
}

} // namespace

int JobOpen(const PortOps *ops, const Options *o) {
    if (o->sim == nullptr)
        return 1;
    BenchPort port{};
    for (unsigned rep = 0; rep < o->reps; ++rep)
        for (const OpenCase &c : CASES)
            if (ListHas(o->cases, c.name) && !RunCase(ops, o, c, &port))
                return 1;
    return 0;
}
