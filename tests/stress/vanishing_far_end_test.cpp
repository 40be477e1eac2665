// The far end goes away halfway through a line while the host writes at full
// speed. Everything that had reached the port is still there for the host
// after the failure, whole and in order; the host is told, once per way of
// telling; output the device no longer takes stays queued, so writes are
// refused once the queue is full; and the close is prompt.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "clock.h"
#include "engine/port_instance.h"
#include "pty_pair.h"
#include "stress_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

const unsigned PORT = 3;
const uint32_t LINES_READ_FIRST = 500; // at full speed, read as they come
const uint32_t LINES_LEFT_QUEUED = 30; // arrive while the host does not read
const unsigned BOUND_MS = 10000;
const unsigned ERROR_MESSAGE = 0x420;
const long long WORKER_STOP_MS = 2000;

void RunWriter(void *handle, const std::atomic<bool> *stop) {
    uint32_t n = 0;
    while (!stop->load())
        if (TavrelCOMWrite(handle, (StressLine("W", n) + "\r").c_str()))
            ++n;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string Lines(uint32_t from, uint32_t to) {
    std::string text;
    for (uint32_t n = from; n < to; ++n)
        text += StressLine("F", n) + "\n";
    return text;
}

// Reads lines until one is not the next expected; returns how many matched.
uint32_t ReadLinesInOrder(void *handle, uint32_t first, uint32_t last, unsigned timeoutMs) {
    uint32_t next = first;
    char line[300];
    WaitUntil(
        [&] {
            while (next < last && TavrelCOMRead(handle, line, sizeof line)) {
                if (std::string(line) != StressLine("F", next))
                    return true;
                ++next;
            }
            return next == last;
        },
        timeoutMs);
    return next - first;
}

TEST(VanishingFarEnd, WhatReachedThePortSurvivesAndTheHostIsTold) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(PORT, pty);
    void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    PortInstance *record = RecordOf(handle);
    void *failed = TavrelCOMEventCreate(1);
    void *target = TavrelCOMTargetCreate();
    TavrelCOMAttachEvent(handle, NOTIFY_ERROR, failed);
    TavrelCOMAttachMsg(handle, target, ERROR_MESSAGE, NOTIFY_ERROR);
    std::atomic<bool> stopWriting{false};
    std::thread writer(RunWriter, handle, &stopWriting);

    // Both ways at full speed first.
    std::thread sender([&] { WriteFarEnd(pty, Lines(0, LINES_READ_FIRST)); });
    EXPECT_EQ(ReadLinesInOrder(handle, 0, LINES_READ_FIRST, BOUND_MS), LINES_READ_FIRST);
    sender.join();
    std::string heard = ReadFarEnd(pty, 4096, BOUND_MS);
    uint32_t number = 0;
    EXPECT_TRUE(ParseStressLine(heard.substr(0, heard.find('\r')), "W", &number) && number == 0)
        << heard.substr(0, 80);

    // Then lines the host does not read yet and half a line; once all of it is
    // in the port's queue, the far end goes.
    std::string half = StressLine("F", LINES_READ_FIRST + LINES_LEFT_QUEUED);
    half.resize(half.size() / 2);
    std::string last = Lines(LINES_READ_FIRST, LINES_READ_FIRST + LINES_LEFT_QUEUED) + half;
    ASSERT_LT(last.size(), QUEUE_CAPACITY);
    ASSERT_TRUE(WriteFarEnd(pty, last));
    ASSERT_TRUE(
        WaitUntil([&] { return record->receiveQueue->count.load() == last.size(); }, BOUND_MS));
    close(pty.master);
    pty.master = -1;

    EXPECT_EQ(TavrelCOMEventWait(failed, BOUND_MS), 1);
    TavrelCOMMessage message;
    ASSERT_EQ(TavrelCOMTargetGet(target, BOUND_MS, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_ERROR);
    EXPECT_EQ(TavrelCOMGetError(handle), unsigned(ERROR_BROKEN_PIPE));
    EXPECT_EQ(
        ReadLinesInOrder(handle, LINES_READ_FIRST, LINES_READ_FIRST + LINES_LEFT_QUEUED, BOUND_MS),
        LINES_LEFT_QUEUED);
    char line[300];
    EXPECT_EQ(TavrelCOMRead(handle, line, sizeof line), 0); // the broken line is no line
    unsigned char rest[QUEUE_CAPACITY];
    unsigned got = TavrelCOMReadBinary(handle, rest, sizeof rest);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rest), got), half);

    // Output is kept, not dropped: the queue fills and refuses, and the
    // failing transfers keep being reported; the error is announced once.
    std::string more = StressLine("W", 0) + "\r";
    EXPECT_TRUE(WaitUntil([&] { return TavrelCOMWrite(handle, more.c_str()) == 0; }, BOUND_MS));
    EXPECT_GT(record->transmitQueue->count.load(), 0u);
    stopWriting.store(true);
    writer.join();
    EXPECT_TRUE(
        WaitUntil([&] { return TavrelCOMGetError(handle) == ERROR_BROKEN_PIPE; }, BOUND_MS));
    EXPECT_EQ(TavrelCOMTargetGet(target, 300, &message), 0) << "the error was announced twice";

    auto start = std::chrono::steady_clock::now();
    TavrelCOMClose(handle);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              WORKER_STOP_MS)
        << "a worker was stopped by force";
    TavrelCOMEventClose(failed);
    TavrelCOMTargetClose(target);
    ClosePtyPair(&pty);
}

} // namespace
