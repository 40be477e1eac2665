/*
 * Starts a program on three pipes and lets a test type to it, wait for its output and collect its
 * exit. Two reader threads fill the shared buffers under the child's lock; the stdout reader also
 * signals grown, which wakes the line waits. Exit status and processor time are recorded once, by
 * Reap, on the thread that waits or stops. StopChild comes last, also after WaitExit, because it
 * closes the output pipes.
 */
#include "child_process.h"

#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Appends what arrived on stdout, moving each completed line into lines.
void AddOutput(ChildProcess *child, std::string *partial, const char *bytes, size_t count) {
    child->out.append(bytes, count);
    // A line may be split over several reads: "ab\ncd" completes "ab" and leaves "cd" in partial
    // for the next call.
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') {
            partial->push_back(bytes[i]);
            continue;
        }
        child->lines.push_back(*partial);
        partial->clear();
    }
}

void CollectOutput(ChildProcess *child) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(child->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Taken only after the read returns, so a silent child does not keep the test from looking
        // at the buffers.
        std::lock_guard<std::mutex> guard(child->lock);
        if (n <= 0) {
            // The unended line goes in before outClosed is set, so a waiter woken by the close
            // still gets to match it.
            if (!partial.empty())
                child->lines.push_back(partial);
            child->outClosed = true;
            child->grown.notify_all();
            return;
        }
        AddOutput(child, &partial, buffer, size_t(n));
        child->grown.notify_all();
    }
}

// Nothing waits on stderr, so there is no signal here; the text is sure to be complete only once
// the reader is joined.
void CollectErrors(ChildProcess *child) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(child->errors, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> guard(child->lock);
        child->err.append(buffer, size_t(n));
    }
}

bool Reap(ChildProcess *child, int options) {
    // A process can be waited for only once, so later calls keep the first result.
    if (child->status >= 0)
        return true;
    int raw = 0;
    rusage usage{};
    // With WNOHANG, wait4 returns 0 while the child runs, which counts as not reaped yet.
    if (wait4(child->pid, &raw, options, &usage) != child->pid)
        return false;
    // Exit code 3 stays 3, while death by SIGKILL, signal 9, becomes 137.
    child->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // Seconds and microseconds are summed apart: 1.2 s user and 0.05 s system give 1000 + 250 =
    // 1250.
    child->cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    return true;
}

// Returns once both pipes reach end of file, which needs every copy of their write ends closed.
// The joinable tests let StopChild follow WaitExit.
void JoinReaders(ChildProcess *child) {
    if (child->outReader.joinable())
        child->outReader.join();
    if (child->errReader.joinable())
        child->errReader.join();
}

// Storing -1 keeps a second call from closing a number that has since been given to another file.
void CloseDescriptor(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Waits until found holds for the stdout lines or stdout has closed without
// it; found is called under the lock and may take what it found.
bool WaitLines(ChildProcess *child, const std::function<bool()> &found, unsigned timeoutMs) {
    std::unique_lock<std::mutex> guard(child->lock);
    bool got = false;
    // The condition is tested before sleeping, so lines that came earlier count. The lock is free
    // during the sleep, which lets the reader add more.
    child->grown.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        got = found();
        return got || child->outClosed;
    });
    // The result of wait_for would also be true when stdout merely closed.
    return got;
}

} // namespace

bool StartChild(ChildProcess *child, const std::vector<std::string> &argv,
                const std::vector<std::string> &extraEnv) {
    std::vector<std::string> envStrings(extraEnv);
    for (char **entry = environ; *entry != nullptr; ++entry)
        envStrings.push_back(*entry); // earlier entries win in getenv
    return StartChildWithEnvironment(child, argv, envStrings);
}

bool StartChildWithEnvironment(ChildProcess *child, const std::vector<std::string> &argv,
                               const std::vector<std::string> &envStrings) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children; a stray copy of a write end would hold
    // back end of file. The dup2 copies below do not carry the flag and survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;
    // Built before the fork because allocating is not async-signal-safe. The pointers borrow from
    // argv and envStrings, which outlive the exec.
    std::vector<char *> args, env;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string &entry : envStrings)
        env.push_back(const_cast<char *>(entry.c_str()));
    env.push_back(nullptr);
    // A child that has gone away fails the write instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    // Only async-signal-safe calls between fork and exec: the test may run threads.
    child->pid = fork();
    if (child->pid == 0) {
        // An ignored signal stays ignored across exec, so the program would otherwise start
        // without the usual SIGPIPE behaviour.
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(args[0], args.data(), env.data());
        // A failed exec shows up as exit status 127; _exit skips the exit handlers and buffers
        // copied from the test.
        _exit(127);
    }
    // While the parent held the write ends of stdout and stderr, the readers would never see end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child->input = in[1];
    child->output = out[0];
    child->errors = err[0];
    child->outReader = std::thread(CollectOutput, child);
    child->errReader = std::thread(CollectErrors, child);
    // After a failed fork the readers have been started all the same, so StopChild must still join
    // them.
    return child->pid > 0;
}

bool WriteInput(ChildProcess *child, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take only part of the bytes, so done marks where the next write goes on.
        ssize_t n = write(child->input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool TypeLine(ChildProcess *child, const std::string &line) {
    return WriteInput(child, line + "\n");
}

void CloseInput(ChildProcess *child) {
    CloseDescriptor(&child->input);
}

void SignalChild(ChildProcess *child, int signal) {
    // Once reaped, the pid may belong to another process, so no signal is sent then.
    if (child->pid > 0 && child->status < 0)
        kill(child->pid, signal);
}

bool WaitOutputLine(ChildProcess *child, const std::function<bool(const std::string &)> &match,
                    unsigned timeoutMs) {
    // Searches from the first line each time and takes nothing, so an old line can satisfy a later
    // wait.
    return WaitLines(
        child, [&] { return std::any_of(child->lines.begin(), child->lines.end(), match); },
        timeoutMs);
}

bool OutputHas(ChildProcess *child, const std::string &pattern, unsigned timeoutMs) {
    std::regex wanted(pattern);
    return WaitOutputLine(
        child, [&](const std::string &line) { return std::regex_search(line, wanted); }, timeoutMs);
}

bool TakeOutputLine(ChildProcess *child, const std::string &prefix, std::string *line,
                    unsigned timeoutMs) {
    auto found = [&] {
        for (size_t i = child->nextLine; i < child->lines.size(); ++i) {
            if (child->lines[i].compare(0, prefix.size(), prefix) != 0)
                continue;
            if (line != nullptr)
                *line = child->lines[i];
            // Moves only on a match. With lines a, b1, c, b2 and prefix "b", the first call takes
            // index 1 and the next starts at 2 and takes index 3.
            child->nextLine = i + 1;
            return true;
        }
        return false;
    };
    return WaitLines(child, found, timeoutMs);
}

int CountOutputLines(ChildProcess *child, const std::string &line) {
    std::lock_guard<std::mutex> guard(child->lock);
    return int(std::count(child->lines.begin(), child->lines.end(), line));
}

int WaitExit(ChildProcess *child, unsigned timeoutMs) {
    if (!WaitUntil([&] { return Reap(child, WNOHANG); }, timeoutMs)) {
        kill(child->pid, SIGKILL);
        // This wait can block, since SIGKILL cannot be caught or ignored. The status then holds
        // 137 although the caller gets -1.
        Reap(child, 0);
        JoinReaders(child);
        return -1;
    }
    JoinReaders(child);
    return child->status;
}

void StopChild(ChildProcess *child) {
    CloseInput(child);
    if (child->pid > 0 && child->status < 0) {
        // The kill comes before the join, as a running child would keep the pipes open. The
        // descriptors are closed after it, so no reader is left using them.
        kill(child->pid, SIGKILL);
        Reap(child, 0);
    }
    JoinReaders(child);
    CloseDescriptor(&child->output);
    CloseDescriptor(&child->errors);
}

std::string Output(ChildProcess *child) {
    std::lock_guard<std::mutex> guard(child->lock);
    return child->out;
}

std::string Errors(ChildProcess *child) {
    std::lock_guard<std::mutex> guard(child->lock);
    return child->err;
}

std::vector<std::string> OutputLines(ChildProcess *child) {
    std::lock_guard<std::mutex> guard(child->lock);
    return child->lines;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Only an unended rest is added: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}
