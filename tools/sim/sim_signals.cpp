// SIGINT, SIGTERM and SIGHUP are blocked and read from a signalfd, so the poll
// loop sees them as input and ends cleanly. No handler runs: an asynchronous
// handler can be deferred and then lost by a sanitizer's runtime, leaving the
// instrument running after it was told to end.
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tavrel_sim {

bool InstallSignals(int &readFd, std::string &error) {
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &ends, nullptr) != 0) {
        error = std::string("sigprocmask: ") + std::strerror(errno);
        return false;
    }
    readFd = signalfd(-1, &ends, SFD_NONBLOCK | SFD_CLOEXEC);
    if (readFd < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    // A reader of our stdout going away must not kill us before cleanup.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool TakeSignals(int readFd) {
    signalfd_siginfo info;
    bool got = false;
    while (read(readFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        got = true;
    }
    return got;
}

} // namespace tavrel_sim
