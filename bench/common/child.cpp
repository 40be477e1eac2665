/*
 * Runs a helper process over two pipes and exchanges text lines with it. ChildStart spawns it and
 * keeps the parent's pipe ends in the Child; ChildReadLine gathers bytes in the Child's buffer
 * until TakeLine can cut a line from the front, so bytes past one line wait there for the next
 * call. ChildStop closes the pipes and reaps the process.
 */
#include "child.h"

#include "clock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const unsigned STOP_WAIT_MS = 3000;

bool TakeLine(Child *child, char *out, size_t capacity) {
    char *end = static_cast<char *>(memchr(child->buffer, '\n', child->have));
    // A full buffer without a line end is handed out whole as a line; otherwise no room would be
    // left to read into.
    if (end == nullptr && child->have < sizeof child->buffer)
        return false;
    size_t length = end != nullptr ? size_t(end - child->buffer) : child->have;
    // One byte is kept for the terminator, so capacity must be at least 1. The rest of a longer
    // line is dropped, since the whole line is removed from the buffer below.
    size_t copied = length < capacity - 1 ? length : capacity - 1;
    memcpy(out, child->buffer, copied);
    out[copied] = '\0';
    size_t used = end != nullptr ? length + 1 : length;
    memmove(child->buffer, child->buffer + used, child->have - used);
    child->have -= used;
    return true;
}

} // namespace

bool ChildStart(Child *child, const char *const argv[]) {
    *child = Child{};
    child->pid = -1;
    int input[2], output[2];
    // Close-on-exec keeps these ends out of other children spawned later; a stray copy of the
    // write end would hold off end of file. The copies made by dup2 on 0 and 1 stay open in the
    // child.
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    int failed = posix_spawn(&child->pid, argv[0], &actions, nullptr,
                             const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. If the parent kept output[1] open, it would never see end of
    // file when the child exits.
    close(input[0]);
    close(output[1]);
    child->toChild = input[1];
    child->fromChild = output[0];
    if (failed != 0) {
        child->pid = -1;
        ChildStop(child);
        return false;
    }
    return true;
}

bool ChildSend(Child *child, const char *line) {
    size_t length = strlen(line);
    char text[512];
    // Text and line end must fit together, so the longest line is 511 characters.
    if (length + 1 > sizeof text)
        return false;
    memcpy(text, line, length);
    text[length++] = '\n';
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(child->toChild, text + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

bool ChildReadLine(Child *child, char *out, size_t capacity, int timeoutMs) {
    uint64_t deadline = NowNs() + uint64_t(timeoutMs) * 1000000u;
    for (;;) {
        if (TakeLine(child, out, capacity))
            return true;
        uint64_t now = NowNs();
        if (now >= deadline)
            return false;
        pollfd entry{child->fromChild, POLLIN, 0};
        // The division rounds down, so 1 is added: with 0.4 ms left, poll waits 1 ms instead of
        // returning at once and spinning.
        int ready = poll(&entry, 1, int((deadline - now) / 1000000u) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        ssize_t got =
            read(child->fromChild, child->buffer + child->have, sizeof child->buffer - child->have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        child->have += size_t(got);
    }
}

// Closing the input first gives the child an end of file to exit on. It is polled every 5 ms and
// killed after STOP_WAIT_MS; the blocking waitpid then reaps it. Fields reset to -1 make a second
// call do nothing.
void ChildStop(Child *child) {
    if (child->toChild >= 0)
        close(child->toChild);
    child->toChild = -1;
    if (child->pid > 0) {
        int status = 0;
        uint64_t deadline = NowNs() + uint64_t(STOP_WAIT_MS) * 1000000u;
        while (waitpid(child->pid, &status, WNOHANG) == 0) {
            if (NowNs() >= deadline) {
                kill(child->pid, SIGKILL);
                waitpid(child->pid, &status, 0);
                break;
            }
            SleepMs(5);
        }
    }
    child->pid = -1;
    if (child->fromChild >= 0)
        close(child->fromChild);
    child->fromChild = -1;
}
