// Win32 events of the POSIX layer: reset modes, initial state, timed waits,
// release from another thread, and handles that are closed or made up.
#include "case_name.h"
#include "clock.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

// The two waits together show the starting state and whether the first wait used it up: set then
// timed out means automatic reset, set twice means manual.
struct ResetCase {
    const char *name;
    BOOL manualReset;
    BOOL initialState;
    DWORD firstWait;  // the first WaitForSingleObject(event, 0)
    DWORD secondWait; // the one right after it
};

const ResetCase RESET_CASES[] = {
    {"ManualInitiallySet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
    {"ManualInitiallyClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"AutomaticInitiallySet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
    {"AutomaticInitiallyClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
};

struct EventResetTest : ::testing::TestWithParam<ResetCase> {};

TEST_P(EventResetTest, InitialStateAndWhatAWaitLeavesBehind) {
    const ResetCase &c = GetParam();
    HANDLE event = CreateEventA(nullptr, c.manualReset, c.initialState, nullptr);
    ASSERT_NE(event, nullptr);
    // A time-out of 0 only polls, so a clear event answers WAIT_TIMEOUT at once and the test does
    // not block.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);

    // Set twice: an event is not a counter, so an automatic-reset event
    // releases one wait only.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);

    // A manual event is still set here and an automatic one is clear again. Setting first gives
    // ResetEvent something to clear in both modes.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ResetEvent(event)); // resetting a clear event is no error
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

INSTANTIATE_TEST_SUITE_P(Modes, EventResetTest, ::testing::ValuesIn(RESET_CASES),
                         CaseName<ResetCase>);

TEST(EventWaitTest, TimedWaitOnAClearEventTimesOutNoEarlier) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 150), WAIT_TIMEOUT);
    // One millisecond of slack below the requested 150; a longer wait is accepted, since a busy
    // machine may wake the thread late.
    EXPECT_GE(ElapsedMs(start), 149);
    CloseHandle(event);
}

// A waiter blocked without a time-out is released by SetEvent in another
// thread, and sees what that thread wrote before setting it.
TEST(EventWaitTest, InfiniteWaitIsReleasedBySetEventInAnotherThread) {
    for (BOOL manualReset : {TRUE, FALSE}) {
        HANDLE event = CreateEventA(nullptr, manualReset, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        // A plain int on purpose: only the SetEvent and the wait it releases order the write
        // before the read, which is the property under test.
        int payload = 0;
        std::thread setter([&] {
            // Gives the main thread time to block first, so the event is normally set under a
            // waiter and not found already set.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            payload = 42;
            SetEvent(event);
        });
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(payload, 42);
        setter.join();
        // The released wait consumed an automatic event, while a manual one stays set until it is
        // reset.
        EXPECT_EQ(WaitForSingleObject(event, 0), manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

// Three threads wait on one event; how many one SetEvent releases is what
// tells the reset modes apart.
TEST(EventWaitTest, OneSetEventReleasesAllWaitersOfAManualEventButOneOfAnAutomaticOne) {
    const int WAITERS = 3;
    for (BOOL manualReset : {TRUE, FALSE}) {
        HANDLE event = CreateEventA(nullptr, manualReset, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        std::atomic<int> waiting{0}, released{0}, timedOut{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < WAITERS; ++i)
            waiters.emplace_back([&] {
                // Counted before the wait begins, so a count of three shows only that the threads
                // are about to wait. The pause after the count is reached covers the rest.
                waiting.fetch_add(1);
                // Bounded, so that a lost wake-up ends as a count in timedOut instead of hanging
                // the join.
                if (WaitForSingleObject(event, 20000) == WAIT_OBJECT_0)
                    released.fetch_add(1);
                else
                    timedOut.fetch_add(1);
            });
        ASSERT_TRUE(WaitUntil([&] { return waiting.load() == WAITERS; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // into their waits
        EXPECT_TRUE(SetEvent(event));
        int expected = manualReset ? WAITERS : 1;
        EXPECT_TRUE(WaitUntil([&] { return released.load() == expected; }, 5000));
        // WaitUntil returns as soon as the count matches, so an automatic event that wrongly
        // released two threads could be caught passing through 1. The pause lets any extra release
        // show before the count is checked again.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(released.load(), expected);
        // Release whoever still waits, one SetEvent each.
        while (released.load() < WAITERS) {
            // Each SetEvent must be taken before the next is sent, because two sets with no wait
            // between them merge into one. An automatic event goes from 1 to 2 to 3 here; a manual
            // one has already released all three and skips the loop.
            int before = released.load();
            SetEvent(event);
            ASSERT_TRUE(WaitUntil([&] { return released.load() > before; }, 5000));
        }
        // The threads use the handle and the counters by reference, so they must end before the
        // handle is closed and the locals go out of scope.
        for (std::thread &waiter : waiters)
            waiter.join();
        EXPECT_EQ(timedOut.load(), 0);
        CloseHandle(event);
    }
}

TEST(EventHandleTest, ClosedEventRefusesEveryCallWithInvalidHandle) {
    // Created set, so the wait below would succeed if the closed handle still reached the event.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));

    // Cleared before each call, so an ERROR_INVALID_HANDLE left by the previous one cannot satisfy
    // the next check.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(EventHandleTest, MadeUpHandlesAreRefused) {
    // Null, the invalid marker, and a small and a large number that no CreateEventA call here
    // returned. Each must be refused as a value; code that followed it as a pointer would probably
    // crash.
    const HANDLE madeUp[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x4),
                             reinterpret_cast<HANDLE>(0x7FFFFFF0)};
    for (HANDLE handle : madeUp) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// A stale handle must never name a newer object, or a late SetEvent would
// wake a stranger.
TEST(EventHandleTest, HandlesAreNeverReused) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    // Starts with the closed handle, so handing that one out again counts as a duplicate too.
    std::set<HANDLE> seen{first};
    std::vector<HANDLE> open;
    for (int i = 0; i < 2000; ++i) {
        HANDLE event = CreateEventA(nullptr, i % 2, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_TRUE(seen.insert(event).second) << "handle " << event << " handed out twice";
        // Keeps 667 events open and closes the other 1333 at once, so new handles are made beside
        // both live and freed ones. The modulo 2 above alternates the reset modes.
        if (i % 3 == 0)
            open.push_back(event);
        else
            CloseHandle(event);
    }
    EXPECT_FALSE(SetEvent(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (HANDLE event : open) {
        // All of these were created clear, so a time-out also shows that the SetEvent on the stale
        // handle signalled none of them.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

// A name must fail outright. An unnamed event returned in its place would leave two callers that
// use the same name waiting on separate events.
TEST(EventHandleTest, NamedEventsAreNotSupported) {
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\Tavrel"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

} // namespace
