// Bytes on their way to the host: queued replies, XOFF/XON timing, non-blocking writes.
#include "sim.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace tavrel_sim {

namespace {

// XOFF joins the end of pending, so bytes emitted earlier still go out first. A negative holdMs
// means no timed release. With holdMs 250 at 1000000 us, the release is due at 1250000.
void EmitXoff(SimOutput &out, long holdMs, int64_t nowUs) {
    out.pending.push_back(XOFF);
    // held just records that an XON is owed. Neither Emit nor WritePending looks at it, so replies
    // keep going out during a hold.
    out.held = true;
    out.releaseUs = holdMs < 0 ? -1 : nowUs + holdMs * 1000;
    Report("HOLD");
}

void EmitXon(SimOutput &out) {
    out.pending.push_back(XON);
    out.held = false;
    // Cancels a timed release, so an xon typed during a HOLD is not followed by a second XON from
    // DispatchDue.
    out.releaseUs = -1;
    Report("RELEASE");
}

// Reports are made when the bytes join pending, which may be before the pty has taken them.
void Emit(SimOutput &out, const SimOutItem &item, const std::string &eol, int64_t nowUs) {
    switch (item.kind) {
    case OUT_LINE:
        out.pending += item.bytes;
        out.pending += eol;
        Report("TX " + EscapeBytes(item.bytes));
        break;
    case OUT_RAW:
        out.pending += item.bytes;
        Report("TXRAW " + std::to_string(item.bytes.size()));
        break;
    case OUT_XOFF:
        EmitXoff(out, item.holdMs, nowUs);
        break;
    case OUT_XON:
        EmitXon(out);
        break;
    }
}

SimOutItem ItemFor(const SimAction &a, int64_t nowUs) {
    SimOutItem item;
    item.kind = a.kind == ACT_LINE ? OUT_LINE : a.kind == ACT_RAW ? OUT_RAW : OUT_XOFF;
    item.bytes = a.bytes;
    item.dueUs = nowUs + a.delayMs * 1000;
    item.holdMs = a.kind == ACT_HOLD ? a.holdMs : -1;
    return item;
}

} // namespace

// A monotonic clock keeps deadlines steady when the system time is changed.
int64_t NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void QueueAction(SimOutput &out, const SimAction &a, int64_t nowUs) {
    out.queue.push_back(ItemFor(a, nowUs));
}

// Skips the queue, so these bytes can overtake replies waiting there, but not bytes already in
// pending.
void SendNow(SimOutput &out, SimOutKind kind, const std::string &bytes, const std::string &eol,
             int64_t nowUs) {
    SimOutItem item;
    item.kind = kind;
    item.bytes = bytes;
    Emit(out, item, eol, nowUs);
}

void DispatchDue(SimOutput &out, const std::string &eol, int64_t nowUs) {
    // The head blocks the rest, so a delayed reply keeps later replies behind it.
    while (!out.queue.empty() && out.queue.front().dueUs <= nowUs) {
        SimOutItem item = out.queue.front();
        out.queue.pop_front();
        Emit(out, item, eol, nowUs);
    }
    // Tested after the queue is drained, so a hold emitted in this call sets its new release time
    // first. "HOLD 0" thus sends XOFF and XON in the same call.
    if (out.held && out.releaseUs >= 0 && nowUs >= out.releaseUs) {
        EmitXon(out);
    }
}

bool HasPending(const SimOutput &out) {
    return out.pendingOff < out.pending.size();
}

// A full pty is not an error: the loop stops, true is returned, and the rest stays behind
// pendingOff for the next call. False means that the write failed for another reason.
bool WritePending(SimOutput &out, int fd, std::string &error) {
    while (HasPending(out)) {
        size_t left = out.pending.size() - out.pendingOff;
        ssize_t n = write(fd, out.pending.data() + out.pendingOff, left);
        if (n > 0) {
            out.pendingOff += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = std::string("write master: ") + std::strerror(errno);
            return false;
        } else {
            break;
        }
    }
    // Compacting only when drained keeps large blocks from being moved on every write.
    if (!HasPending(out)) {
        out.pending.clear();
        out.pendingOff = 0;
    }
    return true;
}

// Gives -1 when no timer is running. Just the head of the queue is considered, because DispatchDue
// does not look past it, even if a later entry is due sooner.
int64_t NextDeadline(const SimOutput &out) {
    int64_t next = -1;
    if (!out.queue.empty()) {
        next = out.queue.front().dueUs;
    }
    if (out.held && out.releaseUs >= 0 && (next < 0 || out.releaseUs < next)) {
        next = out.releaseUs;
    }
    return next;
}

} // namespace tavrel_sim
