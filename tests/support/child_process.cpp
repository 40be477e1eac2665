#include "child_process.h"

#include "clock.h"

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

void Collect(ChildProcess *child, int fd, std::string *into) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> guard(child->lock);
        into->append(buffer, size_t(n));
    }
}

bool Reap(ChildProcess *child, int options) {
    if (child->status >= 0)
        return true;
    int raw = 0;
    if (waitpid(child->pid, &raw, options) != child->pid)
        return false;
    child->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

void JoinReaders(ChildProcess *child) {
    if (child->outReader.joinable())
        child->outReader.join();
    if (child->errReader.joinable())
        child->errReader.join();
}

} // namespace

bool StartChild(ChildProcess *child, const std::vector<std::string> &argv,
                const std::vector<std::string> &extraEnv) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> envStrings(extraEnv);
    for (char **entry = environ; *entry != nullptr; ++entry)
        envStrings.push_back(*entry); // earlier entries win in getenv
    std::vector<char *> args, env;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string &entry : envStrings)
        env.push_back(const_cast<char *>(entry.c_str()));
    env.push_back(nullptr);
    child->pid = fork();
    if (child->pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child->input = in[1];
    child->output = out[0];
    child->errors = err[0];
    child->outReader = std::thread(Collect, child, child->output, &child->out);
    child->errReader = std::thread(Collect, child, child->errors, &child->err);
    return child->pid > 0;
}

void TypeLine(ChildProcess *child, const std::string &line) {
    std::string bytes = line + "\n";
    ssize_t written = write(child->input, bytes.data(), bytes.size());
    (void)written;
}

void CloseInput(ChildProcess *child) {
    if (child->input >= 0)
        close(child->input);
    child->input = -1;
}

void SignalChild(ChildProcess *child, int signal) {
    if (child->pid > 0 && child->status < 0)
        kill(child->pid, signal);
}

bool OutputHas(ChildProcess *child, const std::string &pattern, unsigned timeoutMs) {
    std::regex wanted(pattern);
    return WaitUntil(
        [&] {
            for (const std::string &line : SplitLines(Output(child)))
                if (std::regex_search(line, wanted))
                    return true;
            return false;
        },
        timeoutMs);
}

int WaitExit(ChildProcess *child, unsigned timeoutMs) {
    if (!WaitUntil([&] { return Reap(child, WNOHANG); }, timeoutMs)) {
        kill(child->pid, SIGKILL);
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
        kill(child->pid, SIGKILL);
        Reap(child, 0);
    }
    JoinReaders(child);
    if (child->output >= 0)
        close(child->output);
    if (child->errors >= 0)
        close(child->errors);
    child->output = child->errors = -1;
}

std::string Output(ChildProcess *child) {
    std::lock_guard<std::mutex> guard(child->lock);
    return child->out;
}

std::string Errors(ChildProcess *child) {
    std::lock_guard<std::mutex> guard(child->lock);
    return child->err;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}
