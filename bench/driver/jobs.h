#ifndef BENCH_JOBS_H
#define BENCH_JOBS_H

#include "far_end.h"
#include "options.h"
#include "ports.h"

// Each job prints its figures and checks; the result is 0, or 1 when a step
// of the harness itself failed.
int JobTransfer(const PortOps *ops, const Options *options);
int JobLatency(const PortOps *ops, const Options *options);
int JobQuery(const PortOps *ops, const Options *options);
int JobIdle(const PortOps *ops, const Options *options);
int JobOpen(const PortOps *ops, const Options *options);
int JobAllocs(const PortOps *ops, const Options *options);
int JobSelfTest(const PortOps *ops, const Options *options);

enum class Direction { Tx, Rx, Duplex };

struct TransferOutcome {
    double seconds;
    bool ok;
    char detail[160];
};

// One transfer of size pattern bytes between the port and the peer, every
// byte checked at the receiving end. scratch holds at least SCRATCH_SIZE bytes.
// Returns false when the transfer could not be carried out at all.
const uint32_t SCRATCH_SIZE = 65536;
bool RunTransfer(const PortOps *ops, BenchPort *port, FarEnd *peer, Direction direction,
                 uint32_t size, const unsigned char *pattern, unsigned char *scratch,
                 TransferOutcome *outcome);
// The same with the peer's command verb given ("source-doubled" for a flawed
// stream); what the host sends comes from data, checked against the pattern.
bool RunTransferWith(const PortOps *ops, BenchPort *port, FarEnd *peer, Direction direction,
                     const char *verb, uint32_t size, const unsigned char *data,
                     unsigned char *scratch, TransferOutcome *outcome);
// A pattern buffer of at least size bytes, made once.
const unsigned char *PatternBuffer(uint32_t size);
bool StartPeer(FarEnd *peer, const char *exe);

#endif
