// The port straight on the tty: non-blocking reads and writes, poll to wait.
// This is the practical limit of the machine for each job.
#include "ports.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

void Clear(BenchPort *port) {
    port->handle = nullptr;
    port->event = nullptr;
    port->fd = -1;
    port->pendingCount = 0;
}

// Closing the descriptor also gives up the lock taken in OpenTty. Clear then sets fd to -1, so a
// second Close does nothing.
void Close(BenchPort *port) {
    if (port->fd >= 0)
        close(port->fd);
    Clear(port);
}

// Exclusive like the library's open, so both pay for the same checks.
bool OpenTty(BenchPort *port, const char *path) {
    Clear(port);
    // O_NONBLOCK makes reads and writes return at once, which the transfer loop relies on to
    // alternate between them. O_NOCTTY keeps the tty from becoming the controlling terminal, and
    // O_CLOEXEC keeps it out of programs started later.
    port->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->fd < 0)
        return false;
    if (flock(port->fd, LOCK_EX | LOCK_NB) != 0) {
        Close(port);
        return false;
    }
    return true;
}

bool Open(BenchPort *port, const char *path, unsigned) {
    if (!OpenTty(port, path))
        return false;
    if (!SetTtyLine(port->fd, 9600, false)) {
        Close(port);
        return false;
    }
    return true;
}

bool OpenIdentify(BenchPort *port, const char *path, unsigned, const char *name) {
    if (!OpenTty(port, path))
        return false;
    // A NULL name skips the identification. A failed one closes the port, so success means both
    // the line and the dialogue were right.
    if (!SetTtyLine(port->fd, 9600, true) || (name != nullptr && !IdentifyOnTty(port->fd, name))) {
        Close(port);
        return false;
    }
    return true;
}

// May take only part of the block. A full tty and an error both give 0, so a dead port shows up
// only as a lack of progress.
uint32_t Write(BenchPort *port, const unsigned char *bytes, uint32_t n) {
    ssize_t put = write(port->fd, bytes, n);
    return put > 0 ? uint32_t(put) : 0;
}

// Unlike Write, stays until the whole text is out: a full tty is waited for and the rest sent from
// where it stopped. Only a real error returns false, and part of the text may have gone out by
// then.
bool WriteText(BenchPort *port, const char *text) {
    size_t length = strlen(text);
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(port->fd, text + done, length - done);
        if (put > 0) {
            done += size_t(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd entry{port->fd, POLLOUT, 0};
        poll(&entry, 1, 1000);
    }
    return true;
}

uint32_t Read(BenchPort *port, unsigned char *out, uint32_t capacity) {
    ssize_t got = read(port->fd, out, capacity);
    return got > 0 ? uint32_t(got) : 0;
}

// Lines end at CR or LF; a run of line ends is one, as the library reads them.
bool TakeLine(BenchPort *port, char *out, uint32_t capacity) {
    // With "\r\nVER\rAB" pending, start stops at 2 and end at 5, so the line is "VER" and "\rAB"
    // stays. The line end left in front is skipped by the next call.
    uint32_t start = 0;
    while (start < port->pendingCount && IsLineEnd(port->pending[start]))
        ++start;
    uint32_t end = start;
    while (end < port->pendingCount && !IsLineEnd(port->pending[end]))
        ++end;
    // No line end yet: the unfinished line moves to the front, so the next read appends to it.
    if (end == port->pendingCount) {
        memmove(port->pending, port->pending + start, port->pendingCount - start);
        port->pendingCount -= start;
        return false;
    }
    // One byte is kept for the terminator, so capacity must be at least 1. A longer line is cut,
    // and its tail is dropped with it.
    uint32_t length = end - start < capacity - 1 ? end - start : capacity - 1;
    memcpy(out, port->pending + start, length);
    out[length] = '\0';
    memmove(port->pending, port->pending + end, port->pendingCount - end);
    port->pendingCount -= end;
    return true;
}

bool ReadLine(BenchPort *port, char *out, uint32_t capacity) {
    out[0] = '\0';
    // Lines already held are handed out before the tty is read, since one read may bring several.
    if (TakeLine(port, out, capacity))
        return true;
    ssize_t got = read(port->fd, port->pending + port->pendingCount,
                       sizeof port->pending - port->pendingCount);
    if (got > 0)
        port->pendingCount += uint32_t(got);
    if (port->pendingCount == sizeof port->pending)
        port->pendingCount = 0; // no line end in a whole buffer: not a line
    return TakeLine(port, out, capacity);
}

void Wait(BenchPort *port, bool forRead, bool forWrite, int timeoutMs) {
    pollfd entry{port->fd, short((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)), 0};
    poll(&entry, 1, timeoutMs);
}

// An idle host: one thread blocked in poll on every port and a stop event.
struct Listener {
    pthread_t thread;
    int stopFd;
    // Entry 0 is the stop event and the ports follow from 1, which leaves room for 15 of them.
    pollfd entries[16];
    unsigned count;
    bool running;
};

// Shared with the thread without a lock: Listen fills it before the thread starts, and nothing
// changes the entries until Unlisten has joined it.
Listener listener;

void *ListenLoop(void *) {
    unsigned char sink[4096];
    for (;;) {
        if (poll(listener.entries, listener.count, -1) < 0 && errno != EINTR)
            return nullptr;
        if (listener.entries[0].revents & POLLIN)
            return nullptr;
        for (unsigned i = 1; i < listener.count; ++i)
            if (listener.entries[i].revents & POLLIN) {
                // The bytes are thrown away. If more than one buffer's worth waits, the next poll
                // returns at once and takes the rest.
                ssize_t got = read(listener.entries[i].fd, sink, sizeof sink);
                (void)got;
            }
    }
}

// The thread keeps the ports' descriptors, so they must stay open until Unlisten.
bool Listen(BenchPort *ports, unsigned n) {
    if (n + 1 > sizeof listener.entries / sizeof listener.entries[0])
        return false;
    listener.stopFd = eventfd(0, EFD_CLOEXEC);
    if (listener.stopFd < 0)
        return false;
    listener.entries[0] = pollfd{listener.stopFd, POLLIN, 0};
    for (unsigned i = 0; i < n; ++i)
        listener.entries[i + 1] = pollfd{ports[i].fd, POLLIN, 0};
    listener.count = n + 1;
    listener.running = pthread_create(&listener.thread, nullptr, ListenLoop, nullptr) == 0;
    return listener.running;
}

void Unlisten() {
    if (!listener.running)
        return;
    // An eventfd takes a 64-bit count, and any nonzero count makes it readable, which wakes the
    // poll. The join comes before the close because the thread polls this descriptor until it
    // ends.
    uint64_t one = 1;
    ssize_t put = write(listener.stopFd, &one, sizeof one);
    (void)put;
    pthread_join(listener.thread, nullptr);
    close(listener.stopFd);
    listener.running = false;
}

} // namespace

bool SetTtyLine(int fd, unsigned baud, bool xonXoff) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    // Raw mode passes all eight bits unchanged, without echo or line editing. It does not clear
    // every flow-control flag, so these are cleared below before xonXoff decides; on a binary line
    // XON and XOFF bytes would otherwise be swallowed.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS | CSTOPB | PARENB);
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (xonXoff)
        t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // 19200 is matched exactly; any other value gives 9600.
    cfsetspeed(&t, baud == 19200 ? B19200 : B9600);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

const PortOps TERMIOS_OPS = {"termios", Open,     OpenIdentify, Close,  Write,   WriteText,
                             Read,      ReadLine, Wait,         Listen, Unlisten};
