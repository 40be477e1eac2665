// Allocations made by the whole process during one full-duplex transfer,
// counted by the preloaded counter (bench/alloc); the host's own loop
// allocates nothing, so every count is the port's.
#include "jobs.h"

#include "results.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

typedef unsigned long long (*CountProcedure)();

const uint32_t WARMUP_SIZE = 65536;

} // namespace

int JobAllocs(const PortOps *ops, const Options *o) {
    CountProcedure count =
        reinterpret_cast<CountProcedure>(dlsym(RTLD_DEFAULT, "tavrel_bench_allocations"));
    if (count == nullptr) {
        ReportCheck(ops->name, "allocs", false, "allocation counter not preloaded");
        return 1;
    }
    uint32_t size = o->sizes[o->sizeCount - 1];
    FarEnd peer;
    if (!StartPeer(&peer, o->peer))
        return 1;
    BenchPort *port = static_cast<BenchPort *>(calloc(1, sizeof(BenchPort)));
    unsigned char *scratch = static_cast<unsigned char *>(malloc(SCRATCH_SIZE));
    const unsigned char *pattern = PatternBuffer(size > WARMUP_SIZE ? size : WARMUP_SIZE);
    int status = ops->open(port, peer.path, 1) ? 0 : 1;
    TransferOutcome outcome;
    // The first transfer sets up whatever is set up once.
    if (status == 0 &&
        !RunTransfer(ops, port, &peer, Direction::Duplex, WARMUP_SIZE, pattern, scratch, &outcome))
        status = 1;
    for (unsigned rep = 0; rep < o->reps && status == 0; ++rep) {
        unsigned long long first = count();
        if (!RunTransfer(ops, port, &peer, Direction::Duplex, size, pattern, scratch, &outcome)) {
            status = 1;
            break;
        }
        unsigned long long last = count();
        ReportCheck(ops->name, "allocs.duplex", outcome.ok, outcome.detail);
        ReportValue(ops->name, "allocs.duplex", double(last - first));
    }
    ops->close(port);
    FarEndStop(&peer);
    free(scratch);
    free(port);
    return status;
}
