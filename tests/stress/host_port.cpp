/*
 * Drives one open port from several threads and checks that numbered lines arrive complete and in
 * order. StartHostPort spawns the threads, which share the HostPort and put what goes wrong into
 * its faults. The far end's END line or the time bound stops the reader, and readerDone then
 * releases the monitor. Writers run until stopWriting is set or their bound passes, then queue an
 * END line with their count. FinishHostPort joins them all before the results are read.
 */
#include "host_port.h"

#include "TavrelCOM.h"

#include <chrono>
#include <cstdlib>

namespace {

const unsigned LINE_CAPACITY = 300; // longer than any stress line
const unsigned MONITOR_MESSAGE = 0x500;

typedef std::chrono::steady_clock::time_point Deadline;

Deadline After(unsigned ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool Before(Deadline deadline) {
    return std::chrono::steady_clock::now() < deadline;
}

// linesRead doubles as the number expected next. After a gap it follows the line just read, so one
// loss gives one fault: expecting 5 and reading 7 is reported, then 8 is expected. A damaged line
// counts as one, which keeps the next number in step. An END with the wrong count still ends the
// reading.
void TakeLine(HostPort *host, const std::string &line) {
    if (line.compare(0, 4, "END ") == 0) {
        uint32_t count = uint32_t(strtoul(line.c_str() + 4, nullptr, 10));
        if (count != host->linesRead)
            AddFault(host->faults, "host read " + std::to_string(host->linesRead) + " lines of " +
                                       host->farTag + ", which sent " + std::to_string(count));
        host->farEnded = true;
        return;
    }
    uint32_t number = 0;
    if (!ParseStressLine(line, host->farTag, &number)) {
        AddFault(host->faults, "host read a damaged line: " + line.substr(0, 60));
        ++host->linesRead;
        return;
    }
    if (number != host->linesRead)
        AddFault(host->faults, "host expected line " + std::to_string(host->linesRead) + " of " +
                                   host->farTag + ", read " + std::to_string(number));
    host->linesRead = number + 1;
}

void RunReader(HostPort *host, unsigned boundMs) {
    Deadline deadline = After(boundMs);
    void *arrived = TavrelCOMEventCreate(0);
    TavrelCOMAttachEvent(host->handle, NOTIFY_RECEIVED, arrived);
    char line[LINE_CAPACITY];
    while (!host->farEnded && Before(deadline)) {
        // Lines are taken without waiting until a read finds none. The wait is bounded so that the
        // deadline is looked at even when nothing arrives.
        if (TavrelCOMRead(host->handle, line, sizeof line))
            TakeLine(host, line);
        else
            TavrelCOMEventWait(arrived, 100);
    }
    TavrelCOMAttachEvent(host->handle, NOTIFY_RECEIVED, nullptr);
    TavrelCOMEventClose(arrived);
    if (!host->farEnded)
        AddFault(host->faults, "host reader of " + host->farTag + " timed out after line " +
                                   std::to_string(host->linesRead));
    // Set after a timeout too, or the monitor would run on to its own deadline.
    host->readerDone.store(true);
}

// A refused write is offered again: all or nothing, so nothing is half queued.
bool WriteWhole(HostPort *host, const std::string &text, Deadline deadline) {
    // The write is tried before the deadline is checked, so an END line gets one attempt even when
    // the writer has used up its bound.
    while (!TavrelCOMWrite(host->handle, text.c_str())) {
        if (!Before(deadline))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RunWriter(HostPort *host, size_t w, unsigned boundMs) {
    Deadline deadline = After(boundMs);
    const std::string &tag = host->writerTags[w];
    uint32_t n = 0;
    while (!host->stopWriting.load() && Before(deadline))
        if (TavrelCOMWrite(host->handle, (StressLine(tag, n) + "\r").c_str()))
            ++n;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host->written[w] = n;
    if (!WriteWhole(host, "END " + tag + " " + std::to_string(n) + "\r", deadline))
        AddFault(host->faults, "writer " + tag + " could not queue its end");
}

// Nothing fails on a healthy line, and only transmit notifications come.
void RunMonitor(HostPort *host, unsigned boundMs) {
    Deadline deadline = After(boundMs);
    void *emptied = TavrelCOMEventCreate(0);
    void *failed = TavrelCOMEventCreate(1);
    void *target = TavrelCOMTargetCreate();
    TavrelCOMAttachEvent(host->handle, NOTIFY_TX_EMPTY, emptied);
    TavrelCOMAttachEvent(host->handle, NOTIFY_ERROR, failed);
    TavrelCOMAttachMsg(host->handle, target, MONITOR_MESSAGE, NOTIFY_TX_EMPTY | NOTIFY_ERROR);
    while (!host->readerDone.load() && Before(deadline)) {
        unsigned error = TavrelCOMGetError(host->handle);
        if (error != 0)
            AddFault(host->faults, "error " + std::to_string(error) + " on " + host->farTag);
        TavrelCOMEventWait(emptied, 20);
        TavrelCOMMessage message;
        while (TavrelCOMTargetGet(target, 0, &message))
            if (message.message != MONITOR_MESSAGE || message.wParam != NOTIFY_TX_EMPTY)
                AddFault(host->faults, "unexpected message " + std::to_string(message.wParam));
    }
    if (TavrelCOMEventWait(failed, 0))
        AddFault(host->faults, "error event signalled on " + host->farTag);
    // The port is detached from the target and both events before they are closed, so it cannot
    // notify through a closed one.
    TavrelCOMAttachMsg(host->handle, nullptr, 0, 0);
    TavrelCOMAttachEvent(host->handle, NOTIFY_TX_EMPTY | NOTIFY_ERROR, nullptr);
    TavrelCOMEventClose(emptied);
    TavrelCOMEventClose(failed);
    TavrelCOMTargetClose(target);
}

} // namespace

void StartHostPort(HostPort *host, unsigned boundMs) {
    // Sized before any thread starts: each writer stores into its own element, and a later resize
    // could move them.
    host->written.assign(host->writerTags.size(), 0);
    host->threads.emplace_back(RunReader, host, boundMs);
    for (size_t w = 0; w < host->writerTags.size(); ++w)
        host->threads.emplace_back(RunWriter, host, w, boundMs);
    if (host->monitor)
        host->threads.emplace_back(RunMonitor, host, boundMs);
}

// Set stopWriting first, or the join lasts until the writers' bound.
void FinishHostPort(HostPort *host) {
    for (std::thread &thread : host->threads)
        thread.join();
    host->threads.clear();
}
