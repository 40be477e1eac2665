// WaitForMultipleObjects of the POSIX layer: which object a wait for any
// reports, what waiting for all needs and takes, time-outs, threads beside
// events, and the refusals.
#include "case_name.h"
#include "clock.h"
#include "platform/platform.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Owns one event per entry of the list, all created unset: TRUE makes a manual-reset event, FALSE
// an automatic one. The position in the list is the index that the waits report.
struct Events {
    std::vector<HANDLE> handles;
    Events(std::initializer_list<BOOL> manualResets) {
        for (BOOL manual : manualResets)
            handles.push_back(CreateEventA(nullptr, manual, FALSE, nullptr));
    }
    ~Events() {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    DWORD WaitAny(DWORD ms) {
        return WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, ms);
    }
    DWORD WaitAll(DWORD ms) {
        return WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, ms);
    }
    bool IsSet(size_t i) {
        // Looks without taking: a manual event stays set, an automatic one is
        // set again at once.
        if (WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0)
            return false;
        SetEvent(handles[i]);
        return true;
    }
};

struct AnyCase {
    const char *name;
    std::vector<int> set;    // events set before the wait
    DWORD result;            // what the wait for any gives
    std::vector<bool> after; // which are still set afterwards
};

// Three events: manual, automatic, automatic.
const AnyCase ANY_CASES[] = {
    {"NoneSetTimesOut", {}, WAIT_TIMEOUT, {false, false, false}},
    {"OnlyTheLastSet", {2}, WAIT_OBJECT_0 + 2, {false, false, false}},
    {"LowestIndexWins", {1, 2}, WAIT_OBJECT_0 + 1, {false, false, true}},
    {"ManualStaysSet", {0, 1}, WAIT_OBJECT_0, {true, true, false}},
};

// Runs once per row of the table, each time with three fresh events.
struct WaitAnyTest : ::testing::TestWithParam<AnyCase> {};

TEST_P(WaitAnyTest, ReportsTheLowestSignalledAndTakesOnlyIt) {
    const AnyCase &c = GetParam();
    Events events{TRUE, FALSE, FALSE};
    for (int i : c.set)
        SetEvent(events.handles[i]);
    // In LowestIndexWins events 1 and 2 are set: the wait reports 1 and resets it, while 2 stays
    // set for a later wait. In ManualStaysSet event 0 is reported and keeps its signal, and event
    // 1 is not touched although it was set too.
    EXPECT_EQ(events.WaitAny(0), c.result);
    for (size_t i = 0; i < c.after.size(); ++i)
        EXPECT_EQ(events.IsSet(i), c.after[i]) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitAnyTest, ::testing::ValuesIn(ANY_CASES), CaseName<AnyCase>);

TEST(WaitAllTest, NeedsEveryObjectAndTakesTheAutomaticOnesTogether) {
    Events events{TRUE, FALSE, FALSE};
    SetEvent(events.handles[0]);
    SetEvent(events.handles[1]);
    // Event 2 is missing, so the wait must take nothing at all. Resetting event 1 on the way to
    // finding 2 unset would lose its signal.
    EXPECT_EQ(events.WaitAll(0), WAIT_TIMEOUT);
    EXPECT_TRUE(events.IsSet(0));
    EXPECT_TRUE(events.IsSet(1)) << "a wait for all that failed took an event";
    // The looks above put event 1 back, so this was the only one missing.
    SetEvent(events.handles[2]);
    EXPECT_EQ(events.WaitAll(0), WAIT_OBJECT_0);
    EXPECT_TRUE(events.IsSet(0));
    EXPECT_FALSE(events.IsSet(1));
    EXPECT_FALSE(events.IsSet(2));
}

TEST(WaitAllTest, ReleasedWhenTheLastObjectIsSetByAnotherThread) {
    Events events{FALSE, TRUE};
    // Set from the start but not to be taken until the other event is set as well, about 30 ms
    // later.
    SetEvent(events.handles[0]);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(events.handles[1]);
    });
    EXPECT_EQ(events.WaitAll(10000), WAIT_OBJECT_0);
    setter.join();
    // The automatic event was taken at the moment the wait succeeded.
    EXPECT_FALSE(events.IsSet(0));
}

TEST(WaitAnyTimingTest, TimesOutNoEarlierThanAsked) {
    Events events{TRUE, FALSE};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(events.WaitAny(120), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 119);
    // The clock starts afresh, so that the wait for all is measured by itself and not with the 120
    // ms already spent.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(events.WaitAll(120), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 119);
}

// Two waiters for one automatic-reset event and a second event each: a
// single SetEvent releases exactly one of them.
TEST(WaitAnyTimingTest, OneSetReleasesOneWaiterOfAnAutomaticEvent) {
    HANDLE shared = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> released{0};
    auto waiter = [&] {
        // The order matters: stop gives WAIT_OBJECT_0 and shared gives one more, so only a waiter
        // released by the shared event is counted.
        HANDLE objects[2] = {stop, shared};
        if (WaitForMultipleObjects(2, objects, FALSE, 10000) == WAIT_OBJECT_0 + 1)
            released.fetch_add(1);
    };
    std::thread a(waiter), b(waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(shared);
    // The release must be seen before stop is set. Stop has the lower index and would win if a
    // waiter found both set, leaving the count at 0.
    EXPECT_TRUE(WaitUntil([&] { return released.load() == 1; }, 10000));
    SetEvent(stop);
    a.join();
    b.join();
    // Checked again after the joins, which catches a second waiter released after the count first
    // reached 1.
    EXPECT_EQ(released.load(), 1);
    CloseHandle(shared);
    CloseHandle(stop);
}

DWORD WINAPI EndAtOnce(LPVOID) {
    return 7;
}

TEST(WaitMixedTest, ThreadsAreSignalledOnceEndedAndNeverTaken) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    HANDLE objects[2] = {event, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 10000), WAIT_OBJECT_0 + 1);
    // The same answer without any waiting: the first wait did not use up the thread's signal, as
    // it would have done with an automatic event.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    // Succeeds with both objects signalled and resets just the event, as the next line shows.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(thread);
    CloseHandle(event);
}

TEST(WaitRefusalTest, BadCountsAndHandlesFail) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // The event is created set and stands first, yet the call must fail for the second entry and
    // not report the first as signalled.
    HANDLE objects[2] = {event, reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFF0))};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForMultipleObjects(0, objects, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // One entry more than the limit, each the same valid event, so the count is the only thing to
    // refuse.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    EXPECT_EQ(WaitForMultipleObjects(DWORD(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A count of 1 leaves the bad second entry out, and the same array is accepted.
    EXPECT_EQ(WaitForMultipleObjects(1, objects, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

} // namespace
