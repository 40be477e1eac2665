// The paced echo: a byte in the pty is taken one byte time after the line
// could carry it (after it arrived, or after the byte before it), and the
// answer goes out one byte per byte time, as a UART at that speed would.
// As a paced instrument it answers the version query alone.
#include "peer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

uint64_t Later(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

void Queue(PacedEcho *paced, const unsigned char *bytes, size_t count, uint64_t nowNs) {
    size_t room = sizeof paced->reply - paced->replyCount;
    size_t n = count < room ? count : room;
    if (paced->replySent == paced->replyCount) {
        paced->replySent = paced->replyCount = 0;
        paced->sendAtNs = nowNs + paced->byteNs;
    }
    memcpy(paced->reply + paced->replyCount, bytes, n);
    paced->replyCount += n;
}

// "VER SIM 1.0.<i>" lines, then "VER END 0".
void AnswerVersion(PacedEcho *paced, uint64_t nowNs) {
    char text[32];
    for (unsigned i = 0; i + 1 < paced->versionLines; ++i) {
        int n = snprintf(text, sizeof text, "VER SIM 1.0.%u\n", i);
        Queue(paced, reinterpret_cast<unsigned char *>(text), size_t(n), nowNs);
    }
    Queue(paced, reinterpret_cast<const unsigned char *>("VER END 0\n"), 10, nowNs);
}

void Answer(PacedEcho *paced, uint64_t nowNs) {
    if (paced->versionLines == 0)
        Queue(paced, paced->line, paced->lineCount, nowNs);
    else if (paced->lineCount == 4 && memcmp(paced->line, "VER\n", 4) == 0)
        AnswerVersion(paced, nowNs);
    paced->lineCount = 0;
}

} // namespace

short PacedEvents(const PacedEcho *paced) {
    return paced->takeAtNs == 0 ? short(POLLIN) : short(0);
}

uint64_t PacedWaitNs(const PacedEcho *paced, uint64_t nowNs) {
    uint64_t due = UINT64_MAX;
    if (paced->takeAtNs != 0)
        due = paced->takeAtNs;
    if (paced->replySent < paced->replyCount && paced->sendAtNs < due)
        due = paced->sendAtNs;
    if (due == UINT64_MAX)
        return UINT64_MAX;
    return due > nowNs ? due - nowNs : 0;
}

bool PacedStep(PacedEcho *paced, int master, bool readable, uint64_t nowNs) {
    if (readable && paced->takeAtNs == 0)
        paced->takeAtNs = Later(nowNs, paced->lastTakeNs) + paced->byteNs;
    if (paced->takeAtNs != 0 && nowNs >= paced->takeAtNs) {
        unsigned char byte = 0;
        ssize_t got = read(master, &byte, 1);
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (got == 1) {
            paced->lastTakeNs = paced->takeAtNs;
            if (paced->lineCount < sizeof paced->line)
                paced->line[paced->lineCount++] = byte;
            if (byte == '\n')
                Answer(paced, nowNs);
        }
        paced->takeAtNs = 0;
    }
    if (paced->replySent < paced->replyCount && nowNs >= paced->sendAtNs) {
        ssize_t put = write(master, paced->reply + paced->replySent, 1);
        if (put < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (put == 1) {
            ++paced->replySent;
            paced->sendAtNs += paced->byteNs;
        }
    }
    return true;
}
