// SIGINT, SIGTERM and SIGHUP arrive through a self-pipe so the poll loop can end cleanly.
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrel_sim {

namespace {

int signalWriteFd = -1;

void OnSignal(int signo) {
    int saved = errno;
    char b = static_cast<char>(signo);
    if (write(signalWriteFd, &b, 1) < 0) {
        // The pipe is full, so a wake-up is already pending.
    }
    errno = saved;
}

bool MakePipe(int fds[2]) {
    if (pipe(fds) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}

} // namespace

bool InstallSignals(int &readFd, std::string &error) {
    int fds[2];
    if (!MakePipe(fds)) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    signalWriteFd = fds[1];
    readFd = fds[0];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    const int ends[] = {SIGINT, SIGTERM, SIGHUP};
    for (int s : ends) {
        sigaction(s, &sa, nullptr);
    }
    // A reader of our stdout going away must not kill us before cleanup.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool TakeSignals(int readFd) {
    char buf[64];
    bool got = false;
    while (read(readFd, buf, sizeof buf) > 0) {
        got = true;
    }
    return got;
}

} // namespace tavrel_sim
