// An instrument program's loop at the line's own pace: a query line, wait for
// the answer line, the next query. The peer takes and sends every byte at
// 9600 baud (one byte per 1.04 ms), so the wire alone allows 43.6 queries a
// second for these 11-byte lines; whatever the host adds shows as fewer.
#include "jobs.h"

#include "clock.h"
#include "results.h"

#include <cstdio>
#include <cstring>

namespace {

const uint64_t BYTE_NS_9600 = 1041667; // 10 bits per byte at 9600 baud
const uint64_t REPLY_NS = 10000000000ull;
const unsigned WARMUP_QUERIES = 2;

// 1 when the answer matched, 0 when it was wrong, -1 when none came.
int Query(const PortOps *ops, BenchPort *port, unsigned serial) {
    char line[32], reply[LINE_CAPACITY];
    snprintf(line, sizeof line, "MEAS? %04u\n", serial % 10000);
    uint64_t start = NowNs();
    while (!ops->writeText(port, line)) {
        if (NowNs() - start > REPLY_NS)
            return -1;
        ops->wait(port, false, true, 100);
    }
    while (!ops->readLine(port, reply, sizeof reply)) {
        if (NowNs() - start > REPLY_NS)
            return -1;
        ops->wait(port, true, false, 1000);
    }
    return strncmp(reply, line, strlen(line) - 1) == 0 && strlen(reply) == strlen(line) - 1;
}

} // namespace

int JobQuery(const PortOps *ops, const Options *o) {
    FarEnd peer;
    BenchPort port{};
    char command[64];
    snprintf(command, sizeof command, "paced-echo %llu", (unsigned long long)BYTE_NS_9600);
    if (!StartPeer(&peer, o->peer))
        return 1;
    int status = 0;
    if (!FarEndAsk(&peer, command) || !ops->open(&port, peer.path, 1)) {
        FarEndStop(&peer);
        return 1;
    }
    bool ok = true;
    const char *detail = "every answer matched";
    unsigned serial = 0;
    for (unsigned i = 0; i < WARMUP_QUERIES && ok; ++i)
        ok = Query(ops, &port, serial++) == 1;
    for (unsigned rep = 0; rep < o->reps && ok; ++rep) {
        uint64_t start = NowNs();
        for (unsigned i = 0; i < o->samples && ok; ++i) {
            int answered = Query(ops, &port, serial++);
            ok = answered == 1;
            if (answered < 0)
                status = 1;
        }
        if (ok)
            ReportValue(ops->name, "query.9600", o->samples / (MsBetween(start, NowNs()) / 1000));
    }
    if (!ok)
        detail = status != 0 ? "no answer" : "wrong answer";
    ReportCheck(ops->name, "query.9600", ok, detail);
    ops->close(&port);
    FarEndStop(&peer);
    return status;
}
