/*
 * Runs the peer's side of each transfer as a small state machine held in PeerJobs. A control line
 * starts or stops a job, arriving bytes go first to the sink, then to the echo, and otherwise
 * count as stray, and each transmit call sends one chunk of echo or source data. PeerJobsReset
 * must succeed before the first command, since sink and source both use the pattern it prepares.
 * Commands are answered on standard output, and a finished sink or source reports there by itself,
 * after its OK.
 */
#include "peer.h"

#include "pattern.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void Reply(const char *format, ...) __attribute__((format(printf, 1, 2)));

void Reply(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    // Standard output is fully buffered when it is a pipe, so without the flush the host would
    // wait for a reply that never left.
    fflush(stdout);
}

// The stray count is not cleared here, so bytes that arrived between jobs show up in the next
// verdict.
void StartSink(PeerJobs *jobs, uint64_t n) {
    jobs->sinkLeft = n;
    jobs->sinkDone = 0;
    jobs->sinkBad = -1;
    jobs->sinkActive = true;
}

void StartSource(PeerJobs *jobs, uint64_t n) {
    jobs->sourceLeft = n;
    jobs->sourceDone = 0;
    jobs->sourceActive = true;
    jobs->doubledAt = UINT64_MAX;
}

// A longer transfer than prepared makes the pattern anew, once.
bool EnsurePattern(PeerJobs *jobs, uint64_t n) {
    if (n <= jobs->patternSize)
        return true;
    // Kept apart from jobs->pattern until it is known to be good: when realloc fails, the old
    // block is still valid and still owned by jobs.
    unsigned char *bigger = static_cast<unsigned char *>(realloc(jobs->pattern, n));
    if (bigger == nullptr)
        return false;
    PatternFill(bigger, 0, n);
    jobs->pattern = bigger;
    jobs->patternSize = n;
    return true;
}

void FinishSinkIfDone(PeerJobs *jobs) {
    if (!jobs->sinkActive || jobs->sinkLeft != 0)
        return;
    jobs->sinkActive = false;
    Reply("SUNK %" PRIu64 " %lld %" PRIu64, jobs->sinkDone, jobs->sinkBad, jobs->stray);
}

size_t TakeSink(PeerJobs *jobs, const unsigned char *data, size_t n) {
    if (!jobs->sinkActive)
        return 0;
    // With 100 bytes left and 150 arriving, k is 100; the caller deals with the other 50.
    size_t k = n < jobs->sinkLeft ? n : size_t(jobs->sinkLeft);
    if (jobs->sinkBad < 0 && memcmp(data, jobs->pattern + jobs->sinkDone, k) != 0)
        jobs->sinkBad = (long long)jobs->sinkDone + PatternMismatch(data, jobs->sinkDone, k);
    jobs->sinkDone += k;
    jobs->sinkLeft -= k;
    FinishSinkIfDone(jobs);
    return k;
}

} // namespace

// Leaves the pattern and its size alone, so both must be zero before the first call; a later reset
// reuses the buffer.
bool PeerJobsReset(PeerJobs *jobs) {
    jobs->sinkLeft = jobs->sinkDone = 0;
    jobs->sinkBad = -1;
    jobs->sinkActive = false;
    jobs->sourceLeft = jobs->sourceDone = 0;
    jobs->sourceActive = false;
    jobs->doubledAt = UINT64_MAX;
    jobs->echo = false;
    jobs->stray = 0;
    jobs->echoCount = 0;
    jobs->paced = PacedEcho{};
    return EnsurePattern(jobs, PATTERN_PREPARED);
}

// As many reply lines as one identification pass examines.
const unsigned MAX_VERSION_LINES = 40;

bool PeerCommand(PeerJobs *jobs, const char *line) {
    unsigned long long n = 0;
    unsigned lines = 0;
    // Comes before the verbs are told apart, so any job with a count finds a pattern long enough
    // to index without further checks. A 4 MiB transfer asks for 4194305 bytes, exactly what is
    // prepared, and so allocates nothing.
    if (sscanf(line, "%*[a-z-] %llu", &n) == 1 && !EnsurePattern(jobs, n + 1)) {
        Reply("ERR no memory for %llu bytes", n);
    } else if (sscanf(line, "sink %llu", &n) == 1) {
        StartSink(jobs, n);
        Reply("OK");
        // A sink of 0 bytes is complete at once; no byte would arrive later to trigger its report.
        FinishSinkIfDone(jobs);
    } else if (sscanf(line, "source %llu", &n) == 1) {
        StartSource(jobs, n);
        Reply("OK");
    } else if (sscanf(line, "source-doubled %llu", &n) == 1) {
        // A flawed stream for the harness's own check: one byte twice.
        StartSource(jobs, n + 1);
        // Must follow StartSource, which switches doubling off.
        jobs->doubledAt = n / 2;
        Reply("OK");
    } else if (sscanf(line, "duplex %llu", &n) == 1) {
        StartSink(jobs, n);
        StartSource(jobs, n);
        Reply("OK");
        FinishSinkIfDone(jobs);
    } else if (strcmp(line, "echo") == 0) {
        jobs->echo = true;
        Reply("OK");
    } else if (sscanf(line, "paced-echo %llu", &n) == 1 && n > 0) {
        jobs->paced = PacedEcho{};
        jobs->paced.active = true;
        jobs->paced.byteNs = n;
        Reply("OK");
    } else if (sscanf(line, "paced-version %llu %u", &n, &lines) == 2 && n > 0 && lines > 0 &&
               lines <= MAX_VERSION_LINES) {
        jobs->paced = PacedEcho{};
        jobs->paced.active = true;
        jobs->paced.byteNs = n;
        jobs->paced.versionLines = lines;
        Reply("OK");
    } else if (strcmp(line, "stop") == 0) {
        // Stops the echoes only: a running sink or source goes on, and echo bytes already buffered
        // are still sent.
        jobs->echo = false;
        jobs->paced.active = false;
        Reply("OK stray=%" PRIu64, jobs->stray);
    } else if (strcmp(line, "quit") == 0) {
        return false;
    } else {
        // Also answers known verbs with unusable numbers, such as a paced-version with 41 lines.
        Reply("ERR %s", line);
    }
    return true;
}

void PeerReceived(PeerJobs *jobs, const unsigned char *data, size_t n) {
    size_t taken = TakeSink(jobs, data, n);
    data += taken;
    n -= taken;
    if (n == 0)
        return;
    if (jobs->echo) {
        // PeerWantsRead keeps reads no larger than the room left.
        memcpy(jobs->echoBuffer + jobs->echoCount, data, n);
        jobs->echoCount += n;
        return;
    }
    jobs->stray += n;
}

bool PeerWantsRead(const PeerJobs *jobs) {
    // Reading pauses until the echo buffer has been sent, so each read finds all 65536 bytes free.
    // The pty holds back what arrives meanwhile.
    return jobs->echoCount == 0;
}

bool PeerWantsWrite(const PeerJobs *jobs) {
    return jobs->echoCount > 0 || jobs->sourceActive;
}

// One write per call, so that a duplex job keeps reading between chunks.
bool PeerTransmit(PeerJobs *jobs, int master) {
    if (jobs->echoCount > 0) {
        ssize_t put = write(master, jobs->echoBuffer, jobs->echoCount);
        // A full pty is no failure; the same bytes are offered again on the next call.
        if (put < 0)
            return errno == EAGAIN || errno == EINTR;
        memmove(jobs->echoBuffer, jobs->echoBuffer + put, jobs->echoCount - size_t(put));
        jobs->echoCount -= size_t(put);
        return true;
    }
    if (!jobs->sourceActive)
        return true;
    if (jobs->sourceLeft > 0) {
        // Up to and including the doubled byte, then on from that byte again.
        uint64_t d = jobs->doubledAt;
        // For "source-doubled 4", five bytes are due and doubledAt is 2. The first run sends
        // offsets 0 to 2; then sourceDone is 3, from steps back to 2, and offsets 2 and 3 follow,
        // giving 0 1 2 2 3. Without doubling, from equals sourceDone and the run is all that is
        // left.
        uint64_t from = jobs->sourceDone > d ? jobs->sourceDone - 1 : jobs->sourceDone;
        uint64_t run =
            d != UINT64_MAX && jobs->sourceDone <= d ? d + 1 - jobs->sourceDone : jobs->sourceLeft;
        size_t chunk = size_t(run < jobs->sourceLeft ? run : jobs->sourceLeft);
        ssize_t put = write(master, jobs->pattern + from, chunk);
        if (put < 0)
            return errno == EAGAIN || errno == EINTR;
        jobs->sourceDone += uint64_t(put);
        jobs->sourceLeft -= uint64_t(put);
    }
    // Reached in the same call as the last write, or on the first call for a source of 0 bytes.
    // The report means the bytes are in the pty, not that the host has read them.
    if (jobs->sourceLeft == 0) {
        jobs->sourceActive = false;
        Reply("SOURCED %" PRIu64, jobs->sourceDone);
    }
    return true;
}
