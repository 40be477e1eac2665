/*
 * Plays the device at the other end of a serial port with a pseudo-terminal: the port opens the
 * slave by path and the test reads and writes the master. The master does not block, so the
 * transfer routines poll and keep their own deadlines. HoldFarEnd switches the master to packet
 * mode for a while, so nothing else should read it meanwhile.
 */
#include "pty_pair.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool OpenPtyPair(PtyPair *pair) {
    char name[128];
    if (openpty(&pair->master, &pair->slave, name, nullptr, nullptr) != 0)
        return false;
    termios t{};
    tcgetattr(pair->slave, &t);
    // Raw mode stops the terminal from echoing input or translating line ends, which would alter
    // the bytes under test.
    cfmakeraw(&t);
    tcsetattr(pair->slave, TCSANOW, &t);
    fcntl(pair->master, F_SETFL, fcntl(pair->master, F_GETFL) | O_NONBLOCK);
    pair->path = name;
    return true;
}

void ClosePtyPair(PtyPair *pair) {
    if (pair->master >= 0)
        close(pair->master);
    if (pair->slave >= 0)
        close(pair->slave);
    // Marking both closed lets a test close one end itself, set it to -1 and still call this.
    pair->master = pair->slave = -1;
}

void MapPort(unsigned port, const PtyPair &pair) {
    std::string variable = "TAVRELCOM_COM" + std::to_string(port);
    setenv(variable.c_str(), pair.path.c_str(), 1);
}

std::string ReadFarEnd(const PtyPair &pair, size_t wanted, unsigned timeoutMs) {
    std::string got;
    long long deadline = NowMs() + timeoutMs;
    while (got.size() < wanted) {
        // Worked out anew each round, so a slow trickle of bytes cannot extend the total wait.
        long long left = deadline - NowMs();
        if (left <= 0)
            break;
        pollfd entry{pair.master, POLLIN, 0};
        if (poll(&entry, 1, int(left)) <= 0)
            continue;
        char buffer[4096];
        // Takes whatever is there, so the result can be longer than wanted; after a time-out it is
        // shorter.
        ssize_t n = read(pair.master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, size_t(n));
        else if (n < 0 && errno != EAGAIN)
            break;
    }
    return got;
}

std::string DrainFarEnd(const PtyPair &pair, unsigned quietMs) {
    std::string got;
    for (;;) {
        // Each byte or burst starts a new quiet period, so this ends only after quietMs without
        // output.
        std::string more = ReadFarEnd(pair, 1, quietMs);
        if (more.empty())
            return got;
        got += more;
    }
}

bool WriteFarEnd(const PtyPair &pair, const std::string &bytes) {
    size_t done = 0;
    long long deadline = NowMs() + 10000;
    while (done < bytes.size() && NowMs() < deadline) {
        ssize_t n = write(pair.master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        pollfd entry{pair.master, POLLOUT, 0};
        // The short wait brings the loop back to check the deadline even if the master stays full.
        poll(&entry, 1, 10);
    }
    return done == bytes.size();
}

// Written XOFF only reaches the slave's line discipline later; in packet mode
// the master is told when the slave's output has actually stopped.
bool HoldFarEnd(const PtyPair &pair) {
    int on = 1, off = 0;
    if (ioctl(pair.master, TIOCPKT, &on) != 0)
        return false;
    bool stopped = false;
    // Raw mode turned XON/XOFF handling off, so the slave stops only if its user has turned it on
    // again; otherwise the wait runs out and the result is false.
    if (WriteFarEnd(pair, "\x13")) {
        long long deadline = NowMs() + 10000;
        for (long long left; !stopped && (left = deadline - NowMs()) > 0;) {
            pollfd entry{pair.master, POLLIN, 0};
            char status[4096];
            if (poll(&entry, 1, int(left)) <= 0 || read(pair.master, status, sizeof status) <= 0)
                continue;
            if (status[0] == TIOCPKT_DATA)
                break; // output came: it was not held
            // Other status bits, such as a flush, leave stopped false and the wait goes on.
            stopped = (status[0] & TIOCPKT_STOP) != 0;
        }
    }
    // Left on, packet mode would put a status byte in front of what ReadFarEnd gets.
    ioctl(pair.master, TIOCPKT, &off);
    return stopped;
}
