// The probe's Linux side: termios saved and restored around the library's
// open, the library's own pollable events, and child processes watched with
// poll on their output pipes and pidfds.
#include "../ports_platform.h"
#include "ports_device.h"

#include "TavrelCOM.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Opened and locked as the library would lock it, so a port another
// program holds is found busy before anything is read or changed.
int OpenLocked(unsigned port, bool *busy, std::string *detail) {
    // On success the caller owns the descriptor, and closing it also gives up the lock. On failure
    // the result is -1, and busy tells a port in use from other errors.
    std::string path = ComDevicePath(port);
    *busy = false;
    if (path.empty()) {
        *detail = "COM" + std::to_string(port) + " has no device";
        return -1;
    }
    int error = 0, fd = -1;
    PortState state = OpenDevice(path, &error, &fd);
    if (state == PORT_FREE)
        return fd;
    *busy = state == PORT_BUSY;
    *detail = path + ": " + DeviceReason(state, error);
    return -1;
}

// The kernel's link gives the running program's full path, whatever argv[0] said. readlink adds no
// terminator, hence the spare byte; an empty result makes RunChildren start nothing.
std::string SelfPath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = '\0';
    return path;
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One child as RunChildren follows it. The pipe and the process finish separately, in either
// order, so output turns to -1 when the pipe is closed and ended turns true once the process is
// reaped.
struct Watched {
    ChildRun *run;
    pid_t pid = -1;
    int output = -1;
    int exitFd = -1; // pidfd: readable once the child has ended
    bool ended = false;
};

bool Spawn(Watched *child, const std::string &self) {
    int pipeFds[2];
    // Both ends close on exec, so children started later do not hold this pipe open. The copy that
    // dup2 makes as descriptor 1 loses that flag and survives into the child.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::vector<char *> argv;
    // The resolved path takes the place of the caller's argv[0], which is why the copy starts at
    // 1. The strings are borrowed from run and self, which outlive the spawn call.
    argv.push_back(const_cast<char *>(self.c_str()));
    for (size_t i = 1; i < child->run->argv.size(); ++i)
        argv.push_back(const_cast<char *>(child->run->argv[i].c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    int failed = posix_spawn(&child->pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read end would never report end of file.
    close(pipeFds[1]);
    if (failed != 0) {
        close(pipeFds[0]);
        return false;
    }
    child->output = pipeFds[0];
    fcntl(child->output, F_SETFL, O_NONBLOCK);
    // If no pidfd can be had, exitFd is -1 and TakeOutput reaps the child when its output ends.
    child->exitFd = int(syscall(SYS_pidfd_open, child->pid, 0));
    return true;
}

// Waits for the child and records how it ended; a death by signal becomes 128 plus the signal
// number, so SIGKILL gives 137. Until waitpid returns the pid cannot be reused, so the kill
// reaches the right process.
void Reap(Watched *child, bool kill) {
    int status = 0;
    if (kill)
        ::kill(child->pid, SIGKILL);
    waitpid(child->pid, &status, 0);
    child->run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child->ended = true;
    if (child->exitFd >= 0)
        close(child->exitFd);
    child->exitFd = -1;
}

// False when nothing more is there for now.
bool TakeOutput(Watched *child) {
    char buffer[4096];
    ssize_t n = read(child->output, buffer, sizeof buffer);
    if (n > 0) {
        child->run->output.append(buffer, size_t(n));
        return true;
    }
    // An interrupted read is worth repeating at once, while EAGAIN means the pipe is empty but
    // still open. End of file and other errors go on to close it.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return errno == EINTR;
    close(child->output);
    child->output = -1;
    // Without a pidfd the end of the output is the end of the child.
    if (child->exitFd < 0)
        Reap(child, false);
    return false;
}

} // namespace

// A network port's line is the server's, which puts its own settings back
// when the connection ends: nothing to save, nothing to restore.
SaveResult SaveLineSettings(unsigned port, std::string *saved, std::string *detail) {
    if (IsNetworkPort(ComDevicePath(port))) {
        saved->clear();
        return SAVE_OK;
    }
    bool busy = false;
    int fd = OpenLocked(port, &busy, detail);
    if (fd < 0)
        return busy ? SAVE_BUSY : SAVE_FAILED;
    termios settings;
    bool read = tcgetattr(fd, &settings) == 0;
    // The text is built before close, which may change errno.
    if (!read)
        *detail = std::string("cannot read the line settings: ") + strerror(errno);
    close(fd);
    if (!read)
        return SAVE_FAILED;
    // The raw struct is kept as bytes, meaningful only to a program with the same termios layout;
    // RestoreLineSettings checks the size before copying it back.
    saved->assign(reinterpret_cast<const char *>(&settings), sizeof settings);
    return SAVE_OK;
}

bool RestoreLineSettings(unsigned port, const std::string &saved, std::string *detail) {
    if (IsNetworkPort(ComDevicePath(port)))
        return true;
    termios settings;
    if (saved.size() != sizeof settings) {
        *detail = "the saved settings are damaged";
        return false;
    }
    memcpy(&settings, saved.data(), sizeof settings);
    bool busy = false;
    int fd = OpenLocked(port, &busy, detail);
    if (fd < 0)
        return false;
    // TCSANOW applies the settings at once instead of waiting for pending output to drain, which
    // could hang on a stalled line.
    bool done = tcsetattr(fd, TCSANOW, &settings) == 0;
    if (!done)
        *detail = strerror(errno);
    close(fd);
    return done;
}

void *ProbeEventCreate() {
    return TavrelCOMEventCreate(0);
}

bool ProbeEventWait(void *event, unsigned timeoutMs) {
    return TavrelCOMEventWait(event, timeoutMs) != 0;
}

void ProbeEventClose(void *event) {
    TavrelCOMEventClose(event);
}

// Starts all children, then collects output and exits from a single poll loop. The limit counts
// from before the first spawn and is shared: with 3000 ms allowed and 2400 gone, the next poll
// waits at most 600.
void RunChildren(std::vector<ChildRun> *runs, unsigned timeoutMs) {
    std::string self = SelfPath();
    Clock::time_point start = Clock::now();
    std::vector<Watched> children;
    for (ChildRun &run : *runs) {
        Watched child;
        child.run = &run;
        run.started = !self.empty() && Spawn(&child, self);
        child.ended = !run.started;
        children.push_back(child);
    }
    for (;;) {
        // The set is rebuilt each round from what is still open. Owners point into children, which
        // no longer grows by now. An ended child stays in the set until its pipe closes, so its
        // last output is not lost.
        std::vector<pollfd> fds;
        std::vector<Watched *> owners;
        for (Watched &child : children) {
            if (child.output >= 0) {
                fds.push_back(pollfd{child.output, POLLIN, 0});
                owners.push_back(&child);
            }
            if (!child.ended && child.exitFd >= 0) {
                fds.push_back(pollfd{child.exitFd, POLLIN, 0});
                owners.push_back(&child);
            }
        }
        if (fds.empty())
            break;
        long long left = (long long)timeoutMs - MsSince(start);
        if (left <= 0) {
            for (Watched &child : children) {
                // A child that has ended but whose pipe is still open is drained without being
                // marked as killed.
                if (child.ended && child.output < 0)
                    continue;
                if (!child.ended) {
                    child.run->killed = true;
                    child.run->ms = MsSince(start);
                    Reap(&child, true);
                }
                // What it wrote before it died is still in the pipe.
                while (child.output >= 0 && TakeOutput(&child)) {
                }
                if (child.output >= 0)
                    close(child.output);
                child.output = -1;
            }
            break;
        }
        // An interrupted poll reports nothing ready, so the loop goes round and works out the
        // remaining time again.
        if (poll(fds.data(), fds.size(), int(left)) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Watched *child = owners[i];
            if (fds[i].fd == child->output)
                TakeOutput(child);
            else if (!child->ended) {
                child->run->ms = MsSince(start);
                Reap(child, false);
            }
        }
    }
    // A child reaped through its closed pipe has no time recorded yet and gets the time at which
    // the whole batch finished.
    for (Watched &child : children)
        if (child.run->started && child.run->ms == 0)
            child.run->ms = MsSince(start);
}
