// Throughput in each direction and both at once, every byte checked: the
// host's side here, the peer's side by the peer ("SUNK n bad stray").
#include "jobs.h"

#include "clock.h"
#include "pattern.h"
#include "results.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint64_t STALL_NS = 15000000000ull; // no progress for this long: the transfer hung
// Limit in milliseconds for each line awaited from the peer; a duplex transfer awaits two lines,
// so it can wait this long twice.
const int PEER_MS = 30000;
const uint32_t WARMUP_SIZE = 4096;

const char *DirectionName(Direction d) {
    return d == Direction::Tx ? "tx" : d == Direction::Rx ? "rx" : "duplex";
}

// The verb is the peer's half of the job: when the host sends (Tx) the peer sinks, and when the
// host receives (Rx) the peer sources.
const char *PeerCommandFor(Direction d) {
    return d == Direction::Tx ? "sink" : d == Direction::Rx ? "source" : "duplex";
}

// The peer's last words on a transfer, in whichever order they come: its
// verdict on what it received ("SUNK n bad stray") and the end of what it sent.
bool AwaitPeerEnd(FarEnd *peer, bool sank, bool sourced, uint32_t size, TransferOutcome *outcome) {
    char line[256];
    bool verdictOk = true;
    while (sank || sourced) {
        // SOURCED and SUNK both begin with S, so one wait serves for either. Each clears its own
        // flag, and the loop ends once nothing is owed.
        if (!FarEndAwait(peer, "S", line, sizeof line, PEER_MS)) {
            snprintf(outcome->detail, sizeof outcome->detail, "peer never finished the transfer");
            return false;
        }
        if (strncmp(line, "SOURCED ", 8) == 0) {
            sourced = false;
            continue;
        }
        if (strncmp(line, "SUNK ", 5) != 0)
            continue;
        sank = false;
        unsigned long long got = 0, stray = 0;
        long long bad = -1;
        // For size 4096 only "SUNK 4096 -1 0" passes: full count, no bad offset, no stray bytes. A
        // bad verdict does not leave the loop, because in a duplex job the SOURCED line may still
        // be due and would otherwise be met by the next transfer.
        if (sscanf(line, "SUNK %llu %lld %llu", &got, &bad, &stray) != 3 || got != size ||
            bad >= 0 || stray != 0) {
            snprintf(outcome->detail, sizeof outcome->detail, "peer: %.120s", line);
            verdictOk = false;
        }
    }
    outcome->ok = verdictOk;
    return true;
}

} // namespace

// A larger request makes a new buffer; the earlier ones stay, so that every
// pointer handed out remains valid.
const unsigned char *PatternBuffer(uint32_t size) {
    // One buffer serves every size up to made, since the pattern is filled from offset 0 and a
    // shorter transfer uses its beginning. The statics have no lock around them, so calls must not
    // overlap.
    static unsigned char *buffer = nullptr;
    static uint32_t made = 0;
    if (size > made) {
        buffer = static_cast<unsigned char *>(malloc(size));
        if (buffer == nullptr)
            abort();
        PatternFill(buffer, 0, size);
        made = size;
    }
    return buffer;
}

bool StartPeer(FarEnd *peer, const char *exe) {
    const char *argv[] = {exe, nullptr};
    return FarEndStart(peer, argv);
}

bool RunTransfer(const PortOps *ops, BenchPort *port, FarEnd *peer, Direction direction,
                 uint32_t size, const unsigned char *pattern, unsigned char *scratch,
                 TransferOutcome *outcome) {
    return RunTransferWith(ops, port, peer, direction, PeerCommandFor(direction), size, pattern,
                           scratch, outcome);
}

// Returns false only when the transfer broke off: command not taken, stall, or no closing line
// from the peer. Wrong bytes still return true, with outcome->ok false and the reason in detail,
// so a caller must look at both.
bool RunTransferWith(const PortOps *ops, BenchPort *port, FarEnd *peer, Direction direction,
                     const char *verb, uint32_t size, const unsigned char *data,
                     unsigned char *scratch, TransferOutcome *outcome) {
    *outcome = TransferOutcome{0, false, ""};
    // Received bytes are compared with this and not with data, because a caller may pass
    // deliberately damaged bytes to send.
    const unsigned char *pattern = PatternBuffer(size);
    char command[64];
    snprintf(command, sizeof command, "%s %" PRIu32, verb, size);
    uint32_t txTarget = direction == Direction::Rx ? 0 : size;
    uint32_t rxTarget = direction == Direction::Tx ? 0 : size;
    // The peer must be listening before the first byte goes out; when it only
    // sends, its start is part of the time.
    if (direction != Direction::Rx && !FarEndAsk(peer, command)) {
        snprintf(outcome->detail, sizeof outcome->detail, "peer did not take '%s'", command);
        return false;
    }
    uint64_t start = NowNs();
    if (direction == Direction::Rx && !FarEndSend(peer, command)) {
        snprintf(outcome->detail, sizeof outcome->detail, "peer did not take '%s'", command);
        return false;
    }
    uint32_t sent = 0, got = 0;
    long long bad = -1;
    uint64_t lastProgress = start;
    // Sending and receiving take turns in one thread, so a duplex transfer keeps draining its
    // input while the peer is still taking its output. Either call may move fewer bytes than
    // asked, or none.
    while (sent < txTarget || got < rxTarget) {
        bool progressed = false;
        if (sent < txTarget) {
            uint32_t k = ops->write(port, data + sent, txTarget - sent);
            sent += k;
            progressed = progressed || k > 0;
        }
        if (got < rxTarget) {
            // Never asks for more than is still expected: with 100000 due and 65536 received, want
            // is 34464. Surplus bytes therefore stay in the port for the check after the transfer,
            // and the comparison stays inside the pattern.
            uint32_t want = rxTarget - got < SCRATCH_SIZE ? rxTarget - got : SCRATCH_SIZE;
            uint32_t k = ops->read(port, scratch, want);
            // Only the first bad offset is kept; once bad is set, later blocks are counted but no
            // longer compared.
            if (k > 0 && bad < 0 && memcmp(scratch, pattern + got, k) != 0)
                bad = got + PatternMismatch(scratch, got, k);
            got += k;
            progressed = progressed || k > 0;
        }
        uint64_t now = NowNs();
        if (progressed) {
            lastProgress = now;
            continue;
        }
        // Measured from the last byte moved in either direction, not from the start, so a slow but
        // steady transfer never counts as stalled.
        if (now - lastProgress > STALL_NS) {
            snprintf(outcome->detail, sizeof outcome->detail,
                     "stalled after %" PRIu32 " sent, %" PRIu32 " received", sent, got);
            return false;
        }
        // Names only the unfinished directions: a tty that can take more output would end the wait
        // at once although nothing is left to send. The limit of 1000 ms brings the loop back to
        // the stall check.
        ops->wait(port, got < rxTarget, sent < txTarget, 1000);
    }
    // The peer sinks what the host sends and sources what the host receives, so the two targets
    // tell which closing lines to expect.
    if (!AwaitPeerEnd(peer, txTarget > 0, rxTarget > 0, size, outcome))
        return false;
    // The time runs until the peer has reported, so bytes still queued when the send loop ended
    // are paid for too.
    outcome->seconds = double(NowNs() - start) / 1e9;
    if (!outcome->ok)
        return true; // detail says what the peer found
    outcome->ok = false;
    // By now the peer has reported the end of its stream, so anything still readable is more than
    // was asked for. A doubled byte leaves one such byte over.
    uint32_t extra = rxTarget > 0 ? ops->read(port, scratch, SCRATCH_SIZE) : 0;
    if (bad >= 0 || extra > 0) {
        snprintf(outcome->detail, sizeof outcome->detail,
                 "host: first bad byte at %lld, %" PRIu32 " extra bytes", bad, extra);
        return true;
    }
    outcome->ok = true;
    snprintf(outcome->detail, sizeof outcome->detail, "%s %" PRIu32 " bytes",
             DirectionName(direction), size);
    return true;
}

int JobTransfer(const PortOps *ops, const Options *o) {
    FarEnd peer;
    if (!StartPeer(&peer, o->peer))
        return 1;
    BenchPort *port = static_cast<BenchPort *>(calloc(1, sizeof(BenchPort)));
    unsigned char *scratch = static_cast<unsigned char *>(malloc(SCRATCH_SIZE));
    uint32_t largest = 0;
    for (unsigned i = 0; i < o->sizeCount; ++i)
        largest = o->sizes[i] > largest ? o->sizes[i] : largest;
    // Made for the largest size before any timing, so no measured transfer pays for filling it.
    // With sizes 1024 and 65536 it holds 65536 bytes; with 1024 alone the warm-up's 4096 decides.
    const unsigned char *pattern = PatternBuffer(largest > WARMUP_SIZE ? largest : WARMUP_SIZE);
    int status = 0;
    if (!ops->open(port, peer.path, 1)) {
        fprintf(stderr, "%s: cannot open %s\n", ops->name, peer.path);
        status = 1;
    }
    // Not counted: the first transfer after the open would run in step with
    // the workers' first pass, and it loads code and fills caches.
    TransferOutcome warmup;
    if (status == 0 &&
        !RunTransfer(ops, port, &peer, Direction::Duplex, WARMUP_SIZE, pattern, scratch, &warmup)) {
        fprintf(stderr, "%s: %s\n", ops->name, warmup.detail);
        status = 1;
    } else if (status == 0) {
        // Wrong bytes in the warm-up are reported as a failed check but do not stop the job; only
        // a transfer that could not be carried out does.
        ReportCheck(ops->name, "throughput.warmup", warmup.ok, warmup.detail);
    }
    const Direction directions[] = {Direction::Tx, Direction::Rx, Direction::Duplex};
    for (unsigned rep = 0; rep < o->reps && status == 0; ++rep)
        for (Direction d : directions) {
            if (!ListHas(o->directions, DirectionName(d)))
                continue;
            for (unsigned i = 0; i < o->sizeCount && status == 0; ++i) {
                TransferOutcome outcome;
                if (!RunTransfer(ops, port, &peer, d, o->sizes[i], pattern, scratch, &outcome)) {
                    fprintf(stderr, "%s: %s\n", ops->name, outcome.detail);
                    status = 1;
                    // Leaves the size loop only; the nonzero status then keeps the remaining
                    // directions and repetitions from running.
                    break;
                }
                char figure[64];
                snprintf(figure, sizeof figure, "throughput.%s.%" PRIu32, DirectionName(d),
                         o->sizes[i]);
                ReportCheck(ops->name, figure, outcome.ok, outcome.detail);
                // Bytes per second: 1048576 bytes in 0.5 s give 2097152. A duplex transfer counts
                // size once, though that many bytes went each way.
                ReportValue(ops->name, figure, double(o->sizes[i]) / outcome.seconds);
            }
        }
    // Also reached after a failed open, which leaves the port cleared, so there is then nothing to
    // close.
    ops->close(port);
    FarEndStop(&peer);
    free(scratch);
    free(port);
    return status;
}
