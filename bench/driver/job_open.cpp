// Open time against the simulated instrument: no identification; answered at
// once at 9600; answered only after the fall-back to 19200; never answered.
// And against the peer as an instrument on a 9600-baud line, whose reply has
// 2 or 10 lines. A fresh instrument for every open, started before the clock
// runs.
#include "jobs.h"

#include "clock.h"
#include "results.h"

#include <cstdio>
#include <cstring>

namespace {

struct OpenCase {
    const char *name;
    const char *hear;     // the simulated instrument's --hear; NULL: the paced peer
    unsigned replyLines;  // the paced peer's reply, end line included
    const char *expected; // instrument name the host asks for, NULL: no identification
    bool opens;
};

const uint64_t BYTE_NS_9600 = 1041667; // 10 bits per byte at 9600 baud

const OpenCase CASES[] = {
    {"none", "any", 0, nullptr, true},   {"9600", "9600", 0, "SIM", true},
    {"paced2", nullptr, 2, "SIM", true}, {"paced10", nullptr, 10, "SIM", true},
    {"19200", "19200", 0, "SIM", true},  {"never", "never", 0, "SIM", false},
};

bool StartInstrument(const Options *o, const OpenCase &c, FarEnd *end) {
    if (c.hear != nullptr) {
        const char *argv[] = {o->sim, "--hear", c.hear, nullptr};
        return FarEndStart(end, argv);
    }
    char command[64];
    snprintf(command, sizeof command, "paced-version %llu %u", (unsigned long long)BYTE_NS_9600,
             c.replyLines);
    if (!StartPeer(end, o->peer))
        return false;
    if (FarEndAsk(end, command))
        return true;
    FarEndStop(end);
    return false;
}

bool RunCase(const PortOps *ops, const Options *o, const OpenCase &c, BenchPort *port) {
    FarEnd sim;
    if (!StartInstrument(o, c, &sim)) {
        fprintf(stderr, "%s: cannot start the instrument for %s\n", ops->name, c.name);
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
