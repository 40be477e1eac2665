// Bytes on their way to the host: queued replies, XOFF/XON timing, non-blocking writes.
#include "sim.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace tavrel_sim {

namespace {

void emit_xoff(SimOutput &out, long hold_ms, int64_t now_us) {
    out.pending.push_back(XOFF);
    out.held = true;
    out.release_us = hold_ms < 0 ? -1 : now_us + hold_ms * 1000;
    sim_report("HOLD");
}

void emit_xon(SimOutput &out) {
    out.pending.push_back(XON);
    out.held = false;
    out.release_us = -1;
    sim_report("RELEASE");
}

void emit(SimOutput &out, const SimOutItem &item, const std::string &eol, int64_t now_us) {
    switch (item.kind) {
    case OUT_LINE:
        out.pending += item.bytes;
        out.pending += eol;
        sim_report("TX " + sim_escape(item.bytes));
        break;
    case OUT_RAW:
        out.pending += item.bytes;
        sim_report("TXRAW " + std::to_string(item.bytes.size()));
        break;
    case OUT_XOFF:
        emit_xoff(out, item.hold_ms, now_us);
        break;
    case OUT_XON:
        emit_xon(out);
        break;
    }
}

SimOutItem item_for(const SimAction &a, int64_t now_us) {
    SimOutItem item;
    item.kind = a.kind == ACT_LINE ? OUT_LINE : a.kind == ACT_RAW ? OUT_RAW : OUT_XOFF;
    item.bytes = a.bytes;
    item.due_us = now_us + a.delay_ms * 1000;
    item.hold_ms = a.kind == ACT_HOLD ? a.hold_ms : -1;
    return item;
}

} // namespace

int64_t sim_now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sim_out_queue_action(SimOutput &out, const SimAction &a, int64_t now_us) {
    out.queue.push_back(item_for(a, now_us));
}

void sim_out_send_now(SimOutput &out, SimOutKind kind, const std::string &bytes,
                      const std::string &eol, int64_t now_us) {
    SimOutItem item;
    item.kind = kind;
    item.bytes = bytes;
    emit(out, item, eol, now_us);
}

void sim_out_dispatch(SimOutput &out, const std::string &eol, int64_t now_us) {
    // The head blocks the rest, so a delayed reply keeps later replies behind it.
    while (!out.queue.empty() && out.queue.front().due_us <= now_us) {
        SimOutItem item = out.queue.front();
        out.queue.pop_front();
        emit(out, item, eol, now_us);
    }
    if (out.held && out.release_us >= 0 && now_us >= out.release_us) {
        emit_xon(out);
    }
}

bool sim_out_has_pending(const SimOutput &out) {
    return out.pending_off < out.pending.size();
}

bool sim_out_write(SimOutput &out, int fd, std::string &error) {
    while (sim_out_has_pending(out)) {
        size_t left = out.pending.size() - out.pending_off;
        ssize_t n = write(fd, out.pending.data() + out.pending_off, left);
        if (n > 0) {
            out.pending_off += static_cast<size_t>(n);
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
    if (!sim_out_has_pending(out)) {
        out.pending.clear();
        out.pending_off = 0;
    }
    return true;
}

int64_t sim_out_next_deadline(const SimOutput &out) {
    int64_t next = -1;
    if (!out.queue.empty()) {
        next = out.queue.front().due_us;
    }
    if (out.held && out.release_us >= 0 && (next < 0 || out.release_us < next)) {
        next = out.release_us;
    }
    return next;
}

} // namespace tavrel_sim
