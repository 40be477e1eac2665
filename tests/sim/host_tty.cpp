#include "host_tty.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef TAVREL_SIM_PATH
#define TAVREL_SIM_PATH "tavrel-sim"
#endif

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int remaining(int64_t deadline) {
    int64_t left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_fd(int fd, short events, int64_t deadline) {
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, remaining(deadline));
    return r > 0;
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Pulls whatever the child printed into lines; false once its stdout is closed.
bool pump_stdout(SimChild &c) {
    char buf[4096];
    ssize_t n = read(c.stdout_fd, buf, sizeof buf);
    if (n <= 0) {
        return n < 0 && errno == EAGAIN;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            c.lines.push_back(c.partial);
            c.partial.clear();
        } else {
            c.partial.push_back(buf[i]);
        }
    }
    return true;
}

// Waits for fd while draining the instrument's stdout.
bool wait_host(SimChild &sim, int fd, short events, int64_t deadline) {
    for (;;) {
        struct pollfd p[2] = {{fd, events, 0}, {sim.stdout_fd, POLLIN, 0}};
        int r = poll(p, sim.stdout_fd >= 0 ? 2 : 1, remaining(deadline));
        if (r <= 0) {
            return false;
        }
        if (p[1].revents != 0 && !pump_stdout(sim)) {
            close_fd(sim.stdout_fd);
        }
        if (p[0].revents != 0) {
            return true;
        }
    }
}

bool find_line(SimChild &c, const std::string &prefix, std::string *line) {
    for (size_t i = c.consumed; i < c.lines.size(); ++i) {
        if (c.lines[i].compare(0, prefix.size(), prefix) == 0) {
            if (line != nullptr) {
                *line = c.lines[i];
            }
            c.consumed = i + 1;
            return true;
        }
    }
    return false;
}

speed_t speed_code(long baud) {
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

void exec_child(int in[2], int out[2], int err[2], const std::vector<std::string> &args) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(sim_binary()));
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

} // namespace

const char *sim_binary() {
    const char *env = std::getenv("TAVREL_SIM");
    return env != nullptr ? env : TAVREL_SIM_PATH;
}

bool sim_start(SimChild &c, const std::vector<std::string> &args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    c.pid = fork();
    if (c.pid == 0) {
        exec_child(in, out, err, args);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    c.stdin_fd = in[1];
    c.stdout_fd = out[0];
    c.stderr_fd = err[0];
    set_nonblocking(c.stdout_fd);
    set_nonblocking(c.stderr_fd);
    return c.pid > 0;
}

bool sim_start_ready(SimChild &c, const std::vector<std::string> &args) {
    std::string line;
    if (!sim_start(c, args) || !sim_wait_line(c, "READY ", &line)) {
        return false;
    }
    c.slave_path = line.substr(6);
    return true;
}

bool sim_wait_line(SimChild &c, const std::string &prefix, std::string *line, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (!find_line(c, prefix, line)) {
        if (c.stdout_fd < 0 || remaining(deadline) == 0 ||
            !wait_fd(c.stdout_fd, POLLIN, deadline) || !pump_stdout(c)) {
            return find_line(c, prefix, line);
        }
    }
    return true;
}

bool sim_read_all_stdout(SimChild &c, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (c.stdout_fd >= 0) {
        if (!wait_fd(c.stdout_fd, POLLIN, deadline)) {
            return false;
        }
        if (!pump_stdout(c)) {
            close_fd(c.stdout_fd);
        }
    }
    return true;
}

bool sim_command(SimChild &c, const std::string &command) {
    std::string line = command + "\n";
    return write(c.stdin_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool sim_wait_exit(SimChild &c, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (!c.exited) {
        struct rusage ru;
        pid_t r = wait4(c.pid, &c.status, WNOHANG, &ru);
        if (r == c.pid) {
            c.exited = true;
            c.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L +
                       (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
        } else if (remaining(deadline) == 0) {
            return false;
        } else {
            usleep(10000);
        }
    }
    return true;
}

std::string sim_read_stderr(SimChild &c, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    std::string text;
    char buf[1024];
    while (wait_fd(c.stderr_fd, POLLIN, deadline)) {
        ssize_t n = read(c.stderr_fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::string sim_dump(const SimChild &c) {
    std::string s = "instrument reports:\n";
    for (const std::string &l : c.lines) {
        s += "  " + l + "\n";
    }
    return s;
}

void sim_stop(SimChild &c) {
    if (c.pid > 0 && !c.exited) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &c.status, 0);
        c.exited = true;
    }
    close_fd(c.stdin_fd);
    close_fd(c.stdout_fd);
    close_fd(c.stderr_fd);
}

int host_open(const std::string &path, long baud) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && baud > 0 && !host_set_speed(fd, baud)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool host_set_speed(int fd, long baud) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    cfsetispeed(&t, speed_code(baud));
    cfsetospeed(&t, speed_code(baud));
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool host_set_ixon(int fd, bool on) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    if (on) {
        t.c_iflag |= IXON;
    } else {
        t.c_iflag &= ~IXON;
    }
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool host_write_all(SimChild &sim, int fd, const std::string &bytes, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
            return false;
        } else if (!wait_host(sim, fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

bool host_read_n(SimChild &sim, int fd, std::string &got, size_t n, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    char buf[65536];
    while (got.size() < n) {
        if (!wait_host(sim, fd, POLLIN, deadline)) {
            return false;
        }
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0 && !(r < 0 && errno == EAGAIN)) {
            return false;
        }
        if (r > 0) {
            got.append(buf, static_cast<size_t>(r));
        }
    }
    return true;
}

bool host_read_until(SimChild &sim, int fd, std::string &got, const std::string &needle,
                     int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    char buf[4096];
    while (got.find(needle) == std::string::npos) {
        if (!wait_host(sim, fd, POLLIN, deadline)) {
            return false;
        }
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0 && !(r < 0 && errno == EAGAIN)) {
            return false;
        }
        if (r > 0) {
            got.append(buf, static_cast<size_t>(r));
        }
    }
    return true;
}

std::string printable(const std::string &bytes) {
    std::string s;
    char hex[8];
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            s.push_back(ch);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

std::string block_pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    }
    return s;
}

std::string temp_path(const std::string &stem) {
    static int serial = 0;
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/tavrel-sim-test-" +
           std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + stem;
}

bool is_symlink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
