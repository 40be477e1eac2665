// The harness checks itself: a clean transfer must pass, and a damaged one
// must fail at whichever end checks it, so no byte check can pass by default.
#include "jobs.h"

#include "results.h"

#include <cstdlib>
#include <cstring>

namespace {

// Runs one transfer and reports whether its verdict was the expected one.
bool Expect(const PortOps *ops, BenchPort *port, FarEnd *peer, Direction direction,
            const char *verb, uint32_t size, const unsigned char *data, unsigned char *scratch,
            const char *what, bool clean) {
    TransferOutcome outcome;
    if (!RunTransferWith(ops, port, peer, direction, verb, size, data, scratch, &outcome))
        return false;
    ReportCheck(ops->name, what, outcome.ok == clean, outcome.detail);
    return true;
}

} // namespace

int JobSelfTest(const PortOps *ops, const Options *o) {
    uint32_t size = o->sizes[0];
    FarEnd peer;
    if (!StartPeer(&peer, o->peer))
        return 1;
    BenchPort *port = static_cast<BenchPort *>(calloc(1, sizeof(BenchPort)));
    unsigned char *scratch = static_cast<unsigned char *>(malloc(SCRATCH_SIZE));
    unsigned char *damaged = static_cast<unsigned char *>(malloc(size));
    const unsigned char *pattern = PatternBuffer(size);
    memcpy(damaged, pattern, size);
    damaged[size / 2] ^= 0x5A;
    int status = ops->open(port, peer.path, 1) ? 0 : 1;
    // The doubled stream goes last: its extra byte would otherwise reach the next transfer.
    if (status == 0 && (!Expect(ops, port, &peer, Direction::Duplex, "duplex", size, pattern,
                                scratch, "selftest.clean-transfer-passes", true) ||
                        !Expect(ops, port, &peer, Direction::Tx, "sink", size, damaged, scratch,
                                "selftest.peer-finds-damaged-byte", false) ||
                        !Expect(ops, port, &peer, Direction::Rx, "source-doubled", size, pattern,
                                scratch, "selftest.host-finds-doubled-byte", false)))
        status = 1;
    ops->close(port);
    FarEndStop(&peer);
    free(damaged);
    free(scratch);
    free(port);
    return status;
}
