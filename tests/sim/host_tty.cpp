/*
 * Opens and configures the host's end of a tty and moves bytes over it within a time limit.
 * Descriptors from OpenHostTty are non-blocking, so the transfer loops wait in poll and retry when
 * a call reports EAGAIN. A transfer fixes one deadline at its start, and its waits share that time
 * instead of each getting the full timeout.
 */
#include "host_tty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Deadline = std::chrono::steady_clock::time_point;

Deadline DeadlineIn(unsigned timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// A deadline already passed gives 0, because poll takes a negative timeout as wait without end.
int MsLeft(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? int(left) : 0;
}

// True can also mean a hangup or an error on the descriptor; the read or write that follows finds
// out which.
bool WaitReady(int fd, short events, Deadline deadline) {
    pollfd entry = {fd, events, 0};
    return poll(&entry, 1, MsLeft(deadline)) > 0;
}

speed_t SpeedCode(long baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// Reads what is there into got; false on end of file or a real error.
bool ReadSome(int fd, std::string *got, size_t most) {
    // The cap keeps a counted read from taking bytes beyond the count; they stay in the driver for
    // the next call.
    char buffer[65536];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, most));
    if (n > 0)
        got->append(buffer, size_t(n));
    // EAGAIN counts as success with nothing added, so the caller goes back to waiting.
    return n > 0 || (n < 0 && errno == EAGAIN);
}

} // namespace

int OpenHostTty(const std::string &path, long baud) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A baud of zero or less leaves the device's speed as it is.
    if (fd >= 0 && baud > 0 && !SetHostSpeed(fd, baud)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SetHostSpeed(int fd, long baud) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfsetispeed(&t, SpeedCode(baud));
    cfsetospeed(&t, SpeedCode(baud));
    // TCSANOW applies the change at once, without waiting for pending output.
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool SetHostIxon(int fd, bool on) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    if (on)
        t.c_iflag |= IXON;
    else
        t.c_iflag &= ~IXON;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool WriteHost(int fd, const std::string &bytes, unsigned timeoutMs) {
    Deadline deadline = DeadlineIn(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so done marks where the next one resumes.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EAGAIN)
            return false;
        else if (!WaitReady(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

// The count is the total length of got, including what it held before: with 3 bytes there and a
// count of 8, at most 5 are read. On failure, bytes already received stay in got.
bool ReadHost(int fd, std::string *got, size_t count, unsigned timeoutMs) {
    Deadline deadline = DeadlineIn(timeoutMs);
    while (got->size() < count) {
        if (!WaitReady(fd, POLLIN, deadline) || !ReadSome(fd, got, count - got->size()))
            return false;
    }
    return true;
}

bool ReadHostUntil(int fd, std::string *got, const std::string &needle, unsigned timeoutMs) {
    Deadline deadline = DeadlineIn(timeoutMs);
    // Searching the whole string finds a needle split between two reads. Bytes that arrived behind
    // it stay in got too.
    while (got->find(needle) == std::string::npos) {
        if (!WaitReady(fd, POLLIN, deadline) || !ReadSome(fd, got, 4096))
            return false;
    }
    return true;
}
