// Opens whose start goes wrong: a worker thread that cannot be created, an
// event that cannot be made (the record's wake-up and start-up events, a
// worker's own), a worker that starts too late to report. Each open fails,
// nothing stays registered, and the device is released for the next open.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_list.h"
#include "platform/posix/objects.h"
#include "platform/posix/thread_start.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
std::atomic<int> creations{0};
std::atomic<int> failingCreation{-1};
std::atomic<int> events{0};
std::atomic<int> failingEvent{-1};
std::atomic<unsigned> startDelayMs{0};

struct DelayedStart {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    unsigned delayMs;
};

DWORD WINAPI StartLate(LPVOID argument) {
    DelayedStart late = *static_cast<DelayedStart *>(argument);
    delete static_cast<DelayedStart *>(argument);
    Sleep(late.delayMs);
    return late.start(late.parameter);
}
} // namespace

// Stand in for the library's CreateThread and CreateEventA at link time.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD, LPDWORD) {
    if (creations.fetch_add(1) == failingCreation.load()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (unsigned delay = startDelayMs.load())
        return posix::StartThread(stackSize, StartLate, new DelayedStart{start, parameter, delay});
    return posix::StartThread(stackSize, start, parameter);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    if (events.fetch_add(1) == failingEvent.load()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return posix::NewEvent(manualReset != FALSE, initialState != FALSE);
}

namespace {

struct StartupFailure : ::testing::Test {
    PtyPair pty;

    void SetUp() override {
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(5, pty);
    }

    void TearDown() override {
        failingCreation.store(-1);
        failingEvent.store(-1);
        startDelayMs.store(0);
        ClosePtyPair(&pty);
    }

    // After a failed open: nothing registered, and the device opens again
    // with working workers.
    void ExpectReleased() {
        EXPECT_EQ(NewestPort(), nullptr);
        failingCreation.store(-1);
        failingEvent.store(-1);
        startDelayMs.store(0);
        void *handle = TavrelCOMOpen(5, nullptr, nullptr);
        ASSERT_NE(handle, nullptr) << "the device was not released";
        EXPECT_EQ(NewestPort(), RecordOf(handle));
        ASSERT_EQ(TavrelCOMWrite(handle, "OK"), 1);
        EXPECT_EQ(ReadFarEnd(pty, 2, 5000), "OK");
        TavrelCOMClose(handle);
    }
};

TEST_F(StartupFailure, FailingSecondWorkerClosesThePortOnce) {
    creations.store(0);
    failingCreation.store(1); // the transmit worker
    EXPECT_EQ(TavrelCOMOpen(5, nullptr, nullptr), nullptr);
    EXPECT_EQ(creations.load(), 2);
    ExpectReleased();
}

TEST_F(StartupFailure, FailingFirstWorkerAlsoFailsTheOpen) {
    creations.store(0);
    failingCreation.store(0);
    EXPECT_EQ(TavrelCOMOpen(5, nullptr, nullptr), nullptr);
    ExpectReleased();
}

// Every event an open makes, in turn: the record's stop, wake-up and
// start-up events and each worker's own. The count comes from a good open.
TEST_F(StartupFailure, AnyEventThatCannotBeMadeFailsTheOpen) {
    events.store(0);
    void *handle = TavrelCOMOpen(5, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    int made = events.load();
    TavrelCOMClose(handle);
    ASSERT_GT(made, 1);
    for (int k = 0; k < made; ++k) {
        SCOPED_TRACE(testing::Message() << "event " << k << " of " << made);
        events.store(0);
        failingEvent.store(k);
        EXPECT_EQ(TavrelCOMOpen(5, nullptr, nullptr), nullptr);
        EXPECT_GT(events.load(), k) << "the failing creation was never reached";
        ExpectReleased();
    }
}

// Workers that have not reported within the start's bound fail the open; the
// close then waits for them, so they find the port stopping when they run.
TEST_F(StartupFailure, WorkersThatReportTooLateFailTheOpen) {
    startDelayMs.store(3000); // past the start's 2000 ms bound
    EXPECT_EQ(TavrelCOMOpen(5, nullptr, nullptr), nullptr);
    ExpectReleased();
}

} // namespace
