// The pump of a network port: one thread per open device, moving bytes
// between the server's socket and the pump's end of the local pair, waking
// on either of them or on a request, never on a timer. From the server it
// takes the telnet commands out (answering negotiations, noting the com port
// replies, FLOWCONTROL-SUSPEND and RESUME) and keeps the data for the pair;
// to the server it doubles 0xFF and sends the commands callers queue, data
// waiting behind a purge until the server has answered it. While
// the server has suspended output, the pair is not read, so writes wait as
// for a tty held by XOFF. When the connection ends, what came before is
// handed over first, then the pair's end is shut, which the device's side
// sees as a far end that has gone.
#include "net.h"
#include "objects.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {

namespace {

const size_t CHUNK = 16384;
// Held before the server's socket, or the pair, is left unread: the
// kernel's buffers then push back on the sender.
const size_t BACKLOG_LIMIT = 65536;
const size_t OUT_LIMIT = 65536;

// Whether the front piece may go now: not data while a purge is unanswered.
bool FrontSendable(const NetLink &link) {
    return !link.out.empty() && (!link.purgeAwaited || !link.out.front().data || link.outSent > 0);
}

void NotePurgeAnswer(NetLink &link) {
    const uint32_t purge = 1u << COM_PURGE_DATA;
    if (link.purgeAwaited &&
        ((link.decoder.port.answered & purge) || MonotonicMs() >= link.purgeDeadline))
        link.purgeAwaited = false;
}

void Queue(NetLink &link, std::string bytes, bool data) {
    link.outBytes += bytes.size();
    link.out.push_back(OutPiece{std::move(bytes), data});
}

// Takes what the server sent; false once the connection has ended.
bool ReadServerLocked(NetLink &link) {
    uint8_t raw[CHUNK];
    ssize_t got = recv(link.socket, raw, sizeof raw, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (got <= 0)
        return false;
    if (link.negotiating)
        link.heard = true;
    if (!link.telnet) {
        link.backlog.append(reinterpret_cast<char *>(raw), size_t(got));
        return true;
    }
    uint8_t data[CHUNK];
    std::string answers;
    size_t n = DecodeFromServer(&link.decoder, raw, size_t(got), data, &answers);
    link.backlog.append(reinterpret_cast<char *>(data), n);
    if (!answers.empty())
        Queue(link, answers, false);
    NotePurgeAnswer(link);
    link.changed.notify_all();
    return true;
}

// False once the connection has failed.
bool WriteServerLocked(NetLink &link) {
    while (FrontSendable(link)) {
        const std::string &front = link.out.front().bytes;
        ssize_t put = send(link.socket, front.data() + link.outSent, front.size() - link.outSent,
                           MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno == EAGAIN;
        link.outSent += size_t(put);
        link.outBytes -= size_t(put);
        if (link.outSent < front.size())
            return true;
        link.out.pop_front();
        link.outSent = 0;
    }
    return true;
}

void ReadPairLocked(NetLink &link) {
    uint8_t raw[CHUNK / 2];
    ssize_t got = recv(link.local, raw, sizeof raw, 0);
    if (got <= 0)
        return; // nothing yet; the device's end closes only after the pump stops
    if (!link.telnet) {
        Queue(link, std::string(reinterpret_cast<char *>(raw), size_t(got)), true);
        return;
    }
    uint8_t encoded[CHUNK];
    size_t n = EncodeToServer(raw, size_t(got), encoded);
    Queue(link, std::string(reinterpret_cast<char *>(encoded), n), true);
}

void WritePairLocked(NetLink &link) {
    ssize_t put = send(link.local, link.backlog.data(), link.backlog.size(), MSG_NOSIGNAL);
    if (put > 0)
        link.backlog.erase(0, size_t(put));
}

void EndConnectionLocked(NetLink &link) {
    link.gone = true;
    link.out.clear();
    link.outSent = 0;
    link.outBytes = 0;
    link.changed.notify_all();
}

struct PumpState {
    bool pairShut = false;
};

// What the pump waits for next: the server's socket, the pair, the wake.
void WatchLocked(const NetLink &link, const PumpState &state, pollfd *entries) {
    short server = 0, pair = 0;
    if (!link.gone) {
        // An awaited answer may sit behind data the device has not read yet.
        if (link.backlog.size() < BACKLOG_LIMIT || link.answersAwaited > 0 || link.purgeAwaited)
            server |= POLLIN;
        if (FrontSendable(link))
            server |= POLLOUT;
        if (!link.decoder.port.suspended && link.outBytes < OUT_LIMIT)
            pair |= POLLIN;
    }
    if (!link.backlog.empty() && !state.pairShut)
        pair |= POLLOUT;
    // A descriptor without events is left out: a hang-up would wake every poll.
    entries[0] = pollfd{server != 0 ? link.socket : -1, server, 0};
    entries[1] = pollfd{pair != 0 ? link.local : -1, pair, 0};
    entries[2] = pollfd{link.wakeFd, POLLIN, 0};
}

// One round after a poll; false when the pump is to stop.
bool Step(NetLink &link, PumpState &state, const pollfd *entries) {
    std::lock_guard<std::mutex> guard(link.lock);
    if (link.stop)
        return false;
    if (!link.gone && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !ReadServerLocked(link))
        EndConnectionLocked(link);
    if (!link.gone && (entries[1].revents & POLLIN))
        ReadPairLocked(link);
    NotePurgeAnswer(link);
    if (!link.gone && !link.out.empty() && !WriteServerLocked(link))
        EndConnectionLocked(link);
    if (!link.backlog.empty() && !state.pairShut)
        WritePairLocked(link);
    link.changed.notify_all(); // a close waiting for the queues to empty looks again
    if (link.gone && link.backlog.empty() && !state.pairShut) {
        // After every byte that came: the far end has gone, for the device's
        // writes too (they fail rather than fill a pair nobody reads).
        shutdown(link.local, SHUT_RDWR);
        state.pairShut = true;
    }
    return true;
}

// Bytes the device wrote that the pump has not taken from the pair yet.
bool PairHolds(int fd) {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

void *RunPump(void *argument) {
    std::shared_ptr<NetLink> *held = static_cast<std::shared_ptr<NetLink> *>(argument);
    std::shared_ptr<NetLink> link = std::move(*held);
    delete held;
    PumpState state;
    for (;;) {
        pollfd entries[3];
        uint64_t wake = UINT64_MAX;
        {
            std::lock_guard<std::mutex> guard(link->lock);
            if (link->stop)
                break;
            NotePurgeAnswer(*link);
            WatchLocked(*link, state, entries);
            if (link->purgeAwaited)
                wake = link->purgeDeadline;
        }
        int ready = poll(entries, 3, PollTimeout(wake));
        if (ready < 0 && errno != EINTR) {
            // The pump cannot go on: a connection that has gone, so the
            // device's reads and writes end instead of waiting for it.
            std::lock_guard<std::mutex> guard(link->lock);
            EndConnectionLocked(*link);
            shutdown(link->local, SHUT_RDWR);
            link->changed.notify_all();
            break;
        }
        if (entries[2].revents & POLLIN)
            ClearSignalFd(link->wakeFd);
        if (!Step(*link, state, entries))
            break;
    }
    return nullptr;
}

} // namespace

bool StartNetLink(const std::shared_ptr<NetLink> &link) {
    std::shared_ptr<NetLink> *held = new std::shared_ptr<NetLink>(link);
    if (pthread_create(&link->pump, nullptr, RunPump, held) != 0) {
        delete held;
        return false;
    }
    link->pumpStarted = true;
    return true;
}

// The descriptors stay open until the record goes, so that a caller still
// inside (a purge waking the pump) never touches a number reused meanwhile;
// the connection itself ends here, so the server is free at once.
void DrainNetLink(NetLink &link) {
    std::unique_lock<std::mutex> guard(link.lock);
    uint64_t deadline = MonotonicMs() + NET_STEP_MS;
    while (link.pumpStarted && !link.stop && !link.gone &&
           (!link.out.empty() || PairHolds(link.local))) {
        uint64_t now = MonotonicMs();
        if (now >= deadline)
            break;
        link.changed.wait_for(guard, std::chrono::milliseconds(deadline - now));
    }
}

void StopNetLink(NetLink &link) {
    {
        std::lock_guard<std::mutex> guard(link.lock);
        if (link.stop)
            return;
        link.stop = true;
        // What is queued for the server (a purge, the last bytes) goes if it
        // can without waiting.
        if (!link.gone)
            WriteServerLocked(link);
        link.changed.notify_all();
    }
    if (link.pumpStarted) {
        RaiseSignalFd(link.wakeFd);
        pthread_join(link.pump, nullptr);
    }
    if (link.socket >= 0)
        shutdown(link.socket, SHUT_RDWR);
}

void DestroyNetLink(NetLink *link) {
    StopNetLink(*link);
    for (int fd : {link->socket, link->local, link->wakeFd})
        if (fd >= 0)
            CloseUncancellable(fd);
    delete link;
}

void QueueCommandLocked(NetLink &link, const std::string &bytes) {
    if (!link.gone)
        Queue(link, bytes, false);
}

void WakePump(NetLink &link) {
    RaiseSignalFd(link.wakeFd);
}

void SendCommand(NetLink &link, const std::string &bytes) {
    {
        std::lock_guard<std::mutex> guard(link.lock);
        QueueCommandLocked(link, bytes);
    }
    WakePump(link);
}

// The server answers the offer, then the read-back of the rate in force
// (SET-BAUDRATE 0) shows it serves the port. A server that closes first,
// having sent text, is telling why: the port is busy. So is one that closes
// after its greeting without the text: ser2net now and then does so for a
// second client, and its text is also lost when it resets the connection
// with our offer unread. Only a server that closes without a word is not.
DWORD AwaitNegotiation(NetLink &link, uint64_t deadline) {
    std::unique_lock<std::mutex> guard(link.lock);
    const uint32_t rate = 1u << COM_SET_BAUDRATE;
    bool asked = false;
    for (;;) {
        const ComPortState &port = link.decoder.port;
        if (link.gone) {
            link.negotiating = false;
            return link.heard ? ERROR_ACCESS_DENIED : ERROR_CONNECTION_ABORTED;
        }
        if (port.refused)
            break;
        if (port.agreed && !asked) {
            QueueCommandLocked(link, ComPortBaud(0));
            WakePump(link);
            asked = true;
        }
        if (asked && (port.answered & rate)) {
            link.negotiating = false;
            return ERROR_SUCCESS;
        }
        uint64_t now = MonotonicMs();
        if (now >= deadline)
            break;
        link.changed.wait_for(guard, std::chrono::milliseconds(deadline - now));
    }
    link.negotiating = false;
    return ERROR_NOT_SUPPORTED;
}

} // namespace posix
