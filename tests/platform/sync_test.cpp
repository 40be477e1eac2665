// Critical sections, LocalAlloc/LocalFree, the per-thread last error and Sleep.
#include "clock.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The owner holds the section three deep and the other thread must stay out until the third leave.
// The waits between the leaves give a section that opened too early time to let it in.
TEST(CriticalSectionTest, OwnerReentersAndOthersWaitForTheLastLeave) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    const int DEPTH = 3;
    for (int i = 0; i < DEPTH; ++i)
        EnterCriticalSection(&section); // would deadlock on a plain mutex

    // Atomic because this thread polls both flags while the other thread writes them.
    std::atomic<bool> started{false}, entered{false};
    std::thread other([&] {
        started = true;
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // The flag is set just before the other thread enters, so it proves only that the thread runs.
    // The sleeps that follow give it time to reach the section.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, 5000));
    // Gives up two of the three holds, checking before each leave: first at depth 3, then at 2.
    // The last hold is checked after the loop.
    for (int i = 0; i < DEPTH - 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(entered.load()) << "entered while held " << DEPTH - i << " deep";
        LeaveCriticalSection(&section);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load()) << "entered while held once";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(WaitUntil([&] { return entered.load(); }, 5000));
    other.join();
    DeleteCriticalSection(&section);
}

// Counting under the section from several threads loses no increment.
TEST(CriticalSectionTest, ExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Two enters for each increment, so exclusion must also hold across the inner
                // leave, when the section is still owned once.
                EnterCriticalSection(&section);
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
                LeaveCriticalSection(&section);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // Joining every thread first makes this plain read of a non-atomic counter well defined.
    EXPECT_EQ(counter, 4 * 20000);
    DeleteCriticalSection(&section);
}

TEST(LocalMemoryTest, FixedBlockIsItsOwnAddressAndZeroInitIsHonoured) {
    unsigned char *fixed = static_cast<unsigned char *>(LocalAlloc(LMEM_FIXED, 4096));
    ASSERT_NE(fixed, nullptr);
    memset(fixed, 0xA5, 4096);
    EXPECT_EQ(fixed[4095], 0xA5);
    EXPECT_EQ(LocalFree(fixed), nullptr);

    for (int round = 0; round < 8; ++round) {
        // Dirty the heap so that zeroed memory is no accident.
        void *dirty = LocalAlloc(LMEM_FIXED, 10000);
        ASSERT_NE(dirty, nullptr);
        // Freed memory full of 0xFF is likely to be handed out again for the next block of the
        // same size, where a missing clear would show.
        memset(dirty, 0xFF, 10000);
        LocalFree(dirty);
        unsigned char *zeroed = static_cast<unsigned char *>(LocalAlloc(LMEM_ZEROINIT, 10000));
        ASSERT_NE(zeroed, nullptr);
        for (size_t i = 0; i < 10000; ++i)
            ASSERT_EQ(zeroed[i], 0) << "byte " << i;
        EXPECT_EQ(LocalFree(zeroed), nullptr);
    }
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LastErrorTest, EachThreadHasItsOwn) {
    SetLastError(1234);
    // Each starting value differs from the one expected later, so a thread that stored nothing
    // cannot pass.
    DWORD seenAtStart = 99, seenAfterSet = 0, seenAfterFailure = 0;
    std::thread other([&] {
        seenAtStart = GetLastError();
        SetLastError(5678);
        seenAfterSet = GetLastError();
        SetEvent(reinterpret_cast<HANDLE>(0x8)); // fails: sets this thread's error only
        seenAfterFailure = GetLastError();
    });
    other.join();
    EXPECT_EQ(seenAtStart, 0u);
    EXPECT_EQ(seenAfterSet, 5678u);
    EXPECT_EQ(seenAfterFailure, ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(LastErrorTest, ThreadsStartedByCreateThreadHaveTheirOwnToo) {
    SetLastError(4321);
    // Static because a lambda that captures nothing is what converts to the thread function
    // pointer. It is set to 99 in a separate statement so that a repeated run starts afresh.
    static DWORD seen;
    seen = 99;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            seen = GetLastError();
            SetLastError(ERROR_ACCESS_DENIED);
            // The exit code carries the thread's own last error back to the test.
            return GetLastError();
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), 4321u);
    CloseHandle(thread);
}

TEST(SleepTest, SleepsAtLeastTheTimeAsked) {
    for (DWORD ms : {0u, 1u, 120u}) {
        auto start = std::chrono::steady_clock::now();
        Sleep(ms);
        // Only the lower bound is checked, since a scheduler may wake a thread late.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
}

} // namespace
