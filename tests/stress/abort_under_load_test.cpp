// Aborts fired at random while several writers fill the transmit queue, the
// far end holds and releases output now and then, and a reader takes lines
// coming the other way. An abort throws away output not yet sent and sends
// one ESC; so what the far end hears is whole lines, in each writer's order,
// where a writer's lines go missing only across an ESC, and a line is cut
// short only by an ESC right after it. Reception is untouched throughout.
#include "TavrelCOM.h"
#include "clock.h"
#include "interrupter.h"
#include "platform/platform.h"
#include "pty_pair.h"
#include "stress_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned PORT = 2;
const unsigned WRITERS = 3;
const unsigned RUN_MS = 3000;
const unsigned BOUND_MS = 20000;
const long long WORKER_STOP_MS = 2000;
const char ESC = 0x1B, XOFF = 0x13, XON = 0x11;
const unsigned HOLD_EVERY_MS = 25, HOLD_FOR_MS = 5;

std::string WriterTag(unsigned w) {
    return "W" + std::to_string(w);
}

// What the far end makes of the host's output.
struct Hearing {
    Faults *faults;
    std::string text; // since the last line end or ESC
    std::atomic<unsigned> escapes{0};
    // Lines went missing and no ESC has come since: the abort's ESC is still
    // to come, behind output that was not thrown away.
    bool escapeOverdue = false;
    unsigned gapsAheadOfEscape = 0;
    int last[WRITERS];        // latest line number heard per writer, -1 before any
    bool gapAllowed[WRITERS]; // an ESC came since that writer's latest line
    int ended[WRITERS];       // the count in the writer's END line, -1 before it
};

int WriterOf(const std::string &text) {
    for (unsigned w = 0; w < WRITERS; ++w)
        if (text.compare(0, WriterTag(w).size() + 1, WriterTag(w) + " ") == 0)
            return int(w);
    return -1;
}

// A line the abort cut short is the start of a line a writer could write.
bool IsLineStart(const std::string &text) {
    for (unsigned w = 0; w < WRITERS; ++w) {
        std::string tag = WriterTag(w) + " ";
        if (text.size() <= tag.size()) {
            if (tag.compare(0, text.size(), text) == 0)
                return true;
            continue;
        }
        if (text.compare(0, tag.size(), tag) != 0)
            continue;
        size_t space = text.find(' ', tag.size());
        if (space == std::string::npos)
            return text.find_first_not_of("0123456789", tag.size()) == std::string::npos;
        std::string line = StressLine(WriterTag(w), uint32_t(atol(text.c_str() + tag.size())));
        return line.compare(0, text.size(), text) == 0;
    }
    return false;
}

// The next number a writer may come with: the one after its latest, or any
// later one when an ESC came between.
void CheckNext(Hearing *h, int w, int number, const std::string &what) {
    int expected = h->last[w] + 1;
    if (number < expected)
        AddFault(h->faults, "after line " + std::to_string(h->last[w]) + " of " +
                                WriterTag(unsigned(w)) + " came " + what);
    if (number > expected && !h->gapAllowed[w]) {
        if (!h->escapeOverdue)
            ++h->gapsAheadOfEscape;
        h->escapeOverdue = true;
    }
}

void HearLine(Hearing *h, const std::string &line) {
    if (line.compare(0, 4, "END ") == 0) {
        int w = WriterOf(line.substr(4));
        if (w < 0) {
            AddFault(h->faults, "stray end: " + line);
            return;
        }
        h->ended[w] = atoi(line.c_str() + 4 + WriterTag(unsigned(w)).size() + 1);
        CheckNext(h, w, h->ended[w], "the end, after " + std::to_string(h->ended[w]) + " lines");
        if (h->escapeOverdue)
            AddFault(h->faults, "output was thrown away and no ESC followed");
        return;
    }
    int w = WriterOf(line);
    uint32_t number = 0;
    if (w < 0 || !ParseStressLine(line, WriterTag(unsigned(w)), &number)) {
        AddFault(h->faults, "damaged line: " + line.substr(0, 60));
        return;
    }
    CheckNext(h, w, int(number), "line " + std::to_string(number));
    h->last[w] = int(number);
    h->gapAllowed[w] = false;
}

void Hear(Hearing *h, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        if (c == ESC) {
            if (!h->text.empty() && !IsLineStart(h->text))
                AddFault(h->faults, "cut line is no line's start: " + h->text.substr(0, 60));
            h->text.clear();
            ++h->escapes;
            h->escapeOverdue = false;
            for (bool &allowed : h->gapAllowed)
                allowed = true;
        } else if (c == '\r') {
            if (!h->text.empty()) // the filler's empty lines carry nothing
                HearLine(h, h->text);
            h->text.clear();
        } else {
            h->text += c;
        }
    }
}

bool AllEnded(const Hearing &h) {
    for (int count : h.ended)
        if (count < 0)
            return false;
    return true;
}

// Lines to the host as fast as the pty takes them, output held for a moment
// now and then; after the stop, END, and the release, until every writer's
// END has come.
void RunFarEnd(PtyPair *pty, Hearing *hearing, const std::atomic<bool> *stop, uint32_t *sent) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    auto holdAt = std::chrono::steady_clock::now();
    bool holding = false, endQueued = false;
    std::string out;
    size_t outAt = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto now = std::chrono::steady_clock::now();
        if (outAt == out.size()) {
            if (endQueued && AllEnded(*hearing))
                return;
            out.clear();
            outAt = 0;
            if (stop->load() && !endQueued) {
                out = std::string(1, XON) + "END " + std::to_string(*sent) + "\n";
                endQueued = true;
                holding = false;
            } else if (!endQueued) {
                out = StressLine("F", (*sent)++) + "\n";
                if (now >= holdAt) {
                    out += holding ? XON : XOFF;
                    holdAt = now + std::chrono::milliseconds(holding ? HOLD_EVERY_MS : HOLD_FOR_MS);
                    holding = !holding;
                }
            }
        }
        pollfd entry{pty->master, short(POLLIN | (outAt < out.size() ? POLLOUT : 0)), 0};
        poll(&entry, 1, 5);
        if (entry.revents & POLLOUT) {
            ssize_t n = write(pty->master, out.data() + outAt, out.size() - outAt);
            if (n > 0)
                outAt += size_t(n);
        }
        char buffer[4096];
        ssize_t n = read(pty->master, buffer, sizeof buffer);
        if (n > 0)
            Hear(hearing, buffer, size_t(n));
    }
    AddFault(hearing->faults, "far end timed out");
}

void RunWriter(void *handle, unsigned w, const std::atomic<bool> *stop, Faults *faults) {
    uint32_t n = 0;
    while (!stop->load())
        if (TavrelCOMWrite(handle, (StressLine(WriterTag(w), n) + "\r").c_str()))
            ++n;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string end = "END " + WriterTag(w) + " " + std::to_string(n) + "\r";
    if (!WaitUntil([&] { return TavrelCOMWrite(handle, end.c_str()) == 1; }, BOUND_MS))
        AddFault(faults, "could not queue the end of " + WriterTag(w));
}

// Single line ends as fast as they fit: the queue is full to the last byte
// whenever the worker has not just emptied it.
void RunFiller(void *handle, const std::atomic<bool> *stop) {
    while (!stop->load())
        if (!TavrelCOMWrite(handle, "\r"))
            std::this_thread::yield();
}

const unsigned ESCAPE_MS = 2000;
const unsigned ENOUGH_LOST = 3;
const long ABORT_PAUSE_NS = 1000000;
const long LONGEST_ABORT_NS = 20000; // about what an abort takes

// The aborting thread stopped in its tracks for a while, as a busy machine
// would stop it; the writers go on meanwhile.
void PauseTheAbort() {
    timespec pause{0, ABORT_PAUSE_NS};
    nanosleep(&pause, nullptr);
}

struct Aborts {
    unsigned fired = 0;
    unsigned escapesLost = 0; // awaited and never heard
};

void RunAborter(void *handle, const std::atomic<bool> *stop, bool awaitEscape, bool interrupted,
                const Hearing *hearing, Aborts *aborts, Faults *faults) {
    if (interrupted && !StartInterrupter(PauseTheAbort)) {
        AddFault(faults, "no interrupter");
        return;
    }
    uint32_t jitter = 12345;
    while (!stop->load() && aborts->escapesLost < ENOUGH_LOST) {
        jitter = jitter * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((jitter >> 8) % 10000));
        unsigned before = hearing->escapes.load();
        if (interrupted)
            InterruptAfter(long(jitter >> 4) % LONGEST_ABORT_NS);
        TavrelCOMAbort(handle);
        ++aborts->fired;
        if (awaitEscape && !WaitUntil([&] { return hearing->escapes.load() > before; }, ESCAPE_MS))
            ++aborts->escapesLost;
        unsigned error = TavrelCOMGetError(handle);
        if (error != 0 && error != ERROR_OPERATION_ABORTED)
            AddFault(faults, "error " + std::to_string(error));
    }
    if (interrupted)
        StopInterrupter();
}

void RunReader(void *handle, uint32_t *read, Faults *faults) {
    char line[300];
    bool ended = WaitUntil(
        [&] {
            while (TavrelCOMRead(handle, line, sizeof line)) {
                std::string text = line;
                if (text.compare(0, 4, "END ") == 0)
                    return true;
                if (text != StressLine("F", *read))
                    AddFault(faults, "host expected line " + std::to_string(*read) + ", read " +
                                         text.substr(0, 60));
                ++*read;
            }
            return false;
        },
        BOUND_MS);
    if (!ended)
        AddFault(faults, "host reader timed out");
}

struct AbortCase {
    const char *label;
    bool filler;      // a writer keeps the queue full to the byte
    bool awaitEscape; // each abort waits until its ESC has been heard
    bool interrupted; // the aborting thread is paused somewhere inside its abort
};

TEST(AbortUnderLoad, AbortsCutOnlyUnsentOutputSendTheirEscapeAndLeaveReceptionAlone) {
    const AbortCase cases[] = {
        {"aborts at random among writers", false, false, false},
        {"every abort's ESC awaited, the queue kept full", true, true, false},
        {"the same with the abort paused inside", true, true, true},
    };
    for (const AbortCase &c : cases) {
        SCOPED_TRACE(c.label);
        PtyPair pty;
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(PORT, pty);
        void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);

        Faults faults;
        Hearing hearing;
        hearing.faults = &faults;
        for (unsigned w = 0; w < WRITERS; ++w) {
            hearing.last[w] = -1;
            hearing.gapAllowed[w] = false;
            hearing.ended[w] = -1;
        }
        std::atomic<bool> stopFarEnd{false}, stopAborts{false}, stopWriters{false};
        uint32_t sent = 0, read = 0;
        Aborts aborts;
        std::thread farEnd(RunFarEnd, &pty, &hearing, &stopFarEnd, &sent);
        std::thread reader(RunReader, handle, &read, &faults);
        std::vector<std::thread> writers;
        for (unsigned w = 0; w < WRITERS; ++w)
            writers.emplace_back(RunWriter, handle, w, &stopWriters, &faults);
        if (c.filler)
            writers.emplace_back(RunFiller, handle, &stopWriters);
        std::thread aborter(RunAborter, handle, &stopAborts, c.awaitEscape, c.interrupted, &hearing,
                            &aborts, &faults);

        std::this_thread::sleep_for(std::chrono::milliseconds(RUN_MS));
        stopAborts.store(true);
        aborter.join();
        stopWriters.store(true); // their END lines come after the last abort
        for (std::thread &writer : writers)
            writer.join();
        stopFarEnd.store(true);
        farEnd.join();
        reader.join();

        EXPECT_EQ(faults.count, 0u) << FaultSummary(&faults);
        EXPECT_GT(aborts.fired, 0u);
        EXPECT_GE(hearing.escapes.load(), 1u);
        EXPECT_LE(hearing.escapes.load(), aborts.fired) << "more ESCs than aborts";
        EXPECT_EQ(aborts.escapesLost, 0u) << "aborts whose ESC never came, of " << aborts.fired;
        EXPECT_EQ(hearing.gapsAheadOfEscape, 0u)
            << "times a write made during an abort went out ahead of its ESC, after output the "
               "abort threw away";
        for (unsigned w = 0; w < WRITERS; ++w) {
            EXPECT_GE(hearing.ended[w], 0) << WriterTag(w) << ": no end heard";
            EXPECT_GT(hearing.last[w], 0) << WriterTag(w);
        }
        EXPECT_GT(sent, 0u);
        EXPECT_EQ(read, sent) << "reception lost lines";

        auto start = std::chrono::steady_clock::now();
        TavrelCOMClose(handle);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count(),
                  WORKER_STOP_MS);
        ClosePtyPair(&pty);
    }
}

} // namespace
