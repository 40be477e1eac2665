/*
 * One thread multiplexes both directions of the pty master with poll: it sends numbered lines in
 * batches, and it cuts incoming bytes at each carriage return and checks every line against the
 * count kept for its writer. An END line closes each direction and carries the number of lines
 * sent. The counters belong to that thread while it runs, so they may be read only once it has
 * been joined.
 */
#include "far_end.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace {

const unsigned LINES_PER_BATCH = 32;
const char *const LINE_ENDS[] = {"\r", "\n", "\r\n", "\n\r"};

bool AllEnded(const FarEnd *far) {
    for (bool ended : far->ended)
        if (!ended)
            return false;
    return true;
}

int WriterIndex(const FarEnd *far, const std::string &tag) {
    for (size_t i = 0; i < far->writers.size(); ++i)
        if (far->writers[i] == tag)
            return int(i);
    return -1;
}

// For "END W1 40" the space is found at index 6, the tag is "W1" and the count 40. It must equal
// the number expected next, since numbering starts at 0.
void HearEnd(FarEnd *far, const std::string &line) {
    size_t space = line.find(' ', 4);
    int w = space == std::string::npos ? -1 : WriterIndex(far, line.substr(4, space - 4));
    if (w < 0) {
        AddFault(far->faults, far->tag + " heard a stray end: " + line);
        return;
    }
    uint32_t count = uint32_t(strtoul(line.c_str() + space + 1, nullptr, 10));
    if (count != far->heard[size_t(w)])
        AddFault(far->faults, far->tag + " heard " + std::to_string(far->heard[size_t(w)]) +
                                  " lines from " + far->writers[size_t(w)] + ", which wrote " +
                                  std::to_string(count));
    far->ended[size_t(w)] = true;
}

void HearLine(FarEnd *far, const std::string &line) {
    if (line.compare(0, 4, "END ") == 0) {
        HearEnd(far, line);
        return;
    }
    int w = WriterIndex(far, line.substr(0, line.find(' ')));
    uint32_t number = 0;
    if (w < 0 || !ParseStressLine(line, far->writers[size_t(w)], &number)) {
        AddFault(far->faults, far->tag + " heard a damaged line: " + line.substr(0, 60));
        return;
    }
    uint32_t &expected = far->heard[size_t(w)];
    if (number != expected)
        AddFault(far->faults, far->tag + " expected line " + std::to_string(expected) + " from " +
                                  far->writers[size_t(w)] + ", heard " + std::to_string(number));
    // Resumes from the number just heard, so one gap makes one fault: if 5 was expected and 8
    // came, 9 is expected next.
    expected = number + 1;
}

void Hear(FarEnd *far, std::string *partial, const char *bytes, size_t n) {
    partial->append(bytes, n);
    size_t start = 0, end;
    while ((end = partial->find('\r', start)) != std::string::npos) {
        HearLine(far, partial->substr(start, end - start));
        start = end + 1;
    }
    // The unfinished tail stays for the next read, which may bring the rest of the line.
    partial->erase(0, start);
}

void RunFarEnd(FarEnd *far, unsigned boundMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::string out, partial;
    size_t outAt = 0;
    bool endQueued = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // New output is built only once the old has gone out whole, so a short write never splits
        // a line, and END follows the rest of the current batch.
        if (outAt == out.size()) {
            if (endQueued && AllEnded(far))
                return;
            out.clear();
            outAt = 0;
            if (!far->stopSending.load()) {
                for (unsigned i = 0; i < LINES_PER_BATCH; ++i, ++far->sent)
                    out += StressLine(far->tag, far->sent) + LINE_ENDS[far->sent % 4];
            } else if (!endQueued) {
                out = "END " + std::to_string(far->sent) + "\n";
                endQueued = true;
            }
        }
        // POLLOUT is asked for only while bytes are left; a writable pty would otherwise end each
        // poll at once and make the loop spin while it waits for the writers' ends.
        pollfd entry{far->pty.master, short(POLLIN | (outAt < out.size() ? POLLOUT : 0)), 0};
        poll(&entry, 1, 10);
        if (entry.revents & POLLOUT) {
            ssize_t n = write(far->pty.master, out.data() + outAt, out.size() - outAt);
            if (n > 0)
                outAt += size_t(n);
        }
        if (entry.revents & POLLIN) {
            char buffer[4096];
            ssize_t n = read(far->pty.master, buffer, sizeof buffer);
            if (n > 0)
                Hear(far, &partial, buffer, size_t(n));
        }
    }
    AddFault(far->faults, far->tag + " timed out: end " + (endQueued ? "sent" : "not sent") +
                              (AllEnded(far) ? "" : ", a writer's end missing"));
}

} // namespace

void StartFarEnd(FarEnd *far, unsigned boundMs) {
    far->sent = 0;
    // Sized from the writers list, which must be complete before this call and stay unchanged
    // while the thread runs.
    far->heard.assign(far->writers.size(), 0);
    far->ended.assign(far->writers.size(), false);
    far->thread = std::thread(RunFarEnd, far, boundMs);
}

void FinishFarEnd(FarEnd *far) {
    if (far->thread.joinable())
        far->thread.join();
}
