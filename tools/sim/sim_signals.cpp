// SIGINT, SIGTERM and SIGHUP arrive through a self-pipe so the poll loop can end cleanly.
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrel_sim {

namespace {

int g_signal_write_fd = -1;

void on_signal(int signo) {
    int saved = errno;
    char b = static_cast<char>(signo);
    if (write(g_signal_write_fd, &b, 1) < 0) {
        // The pipe is full, so a wake-up is already pending.
    }
    errno = saved;
}

bool make_pipe(int fds[2]) {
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

bool sim_signals_install(int &read_fd, std::string &error) {
    int fds[2];
    if (!make_pipe(fds)) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    g_signal_write_fd = fds[1];
    read_fd = fds[0];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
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

bool sim_signals_take(int read_fd) {
    char buf[64];
    bool got = false;
    while (read(read_fd, buf, sizeof buf) > 0) {
        got = true;
    }
    return got;
}

} // namespace tavrel_sim
