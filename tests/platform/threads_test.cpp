// Win32 threads of the POSIX layer: the procedure and its argument, the
// handle signalled at the end, stack sizes, and TerminateThread.
#include "case_name.h"
#include "clock.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

namespace {

// Starts threads through CreateThread and checks what a caller can observe of them: the argument,
// wait results, exit code, stack size and forced ending. The procedures that take an argument get
// a pointer to a record on the test's own stack, write their progress into it, and the test reads
// it back after waiting on the thread handle or polling an atomic flag. Event gates hold a
// procedure at a known point, so the test decides what happens first. Since the records are
// locals, a test must see the thread's last write before it returns.
struct RunRecord {
    LPVOID seen = nullptr;
    std::atomic<bool> ran{false};
    HANDLE gate = nullptr; // when set, the procedure waits for it first
    std::atomic<bool> passedGate{false};
};

// Writes seen before the gate and ran last, so once ran is true the procedure no longer touches
// the record. The 42 comes back as the exit code and cannot be mistaken for STILL_ACTIVE, which is
// 259.
DWORD WINAPI RecordArgument(LPVOID parameter) {
    RunRecord *record = static_cast<RunRecord *>(parameter);
    record->seen = parameter;
    if (record->gate != nullptr) {
        WaitForSingleObject(record->gate, INFINITE);
        record->passedGate = true;
    }
    record->ran = true;
    return 42;
}

TEST(ThreadTest, RunsTheProcedureWithItsArgumentAndSignalsTheHandleAtTheEnd) {
    RunRecord record;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, RecordArgument, &record, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // The 20 second limit turns a thread that never ends into a failure instead of a hang. The
    // exit code below means something only once this wait has succeeded.
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(record.ran.load());
    EXPECT_EQ(record.seen, &record);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The handle stays signalled: waiting again does not consume it.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    // The closed value must give WAIT_FAILED, not WAIT_TIMEOUT. No handle is created in between by
    // this test that could take over the same value.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ThreadTest, HandleIsNotSignalledWhileTheProcedureRuns) {
    RunRecord record;
    // Manual reset and initially unsignalled: the procedure stops at the gate until SetEvent, and
    // the gate then stays open.
    record.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(record.gate, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RecordArgument, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // This wait is meant to run out. The closed gate keeps the thread from ending, so a slow
    // machine cannot change the result.
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(record.ran.load());

    SetEvent(record.gate);
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
    CloseHandle(record.gate);
}

// Every waiter on a thread handle is released, not just the first.
TEST(ThreadTest, EveryWaiterOnTheHandleIsReleasedAtTheEnd) {
    RunRecord record;
    record.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RecordArgument, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    std::atomic<int> released{0};
    // The comparison adds 1 for a successful wait and 0 otherwise, so a total of 2 needs both
    // waiters released.
    std::thread first([&] { released += WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0; });
    std::thread second([&] { released += WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0; });
    // Nothing checks that both waiters are already blocked. A late one still gets WAIT_OBJECT_0,
    // because the handle stays signalled after the end, so the count is 2 in either order.
    SetEvent(record.gate);
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
    CloseHandle(thread);
    CloseHandle(record.gate);
}

// Closing the handle of a running thread does not stop the thread.
TEST(ThreadTest, ThreadOutlivesItsClosedHandle) {
    RunRecord record;
    record.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RecordArgument, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread is still held at the gate here, so the handle is certain to go before the
    // procedure ends.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(record.gate);
    // Without a handle the end cannot be waited for, so the test polls ran, the procedure's last
    // write. After it the record may go out of scope.
    EXPECT_TRUE(WaitUntil([&] { return record.ran.load(); }, 20000));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(record.gate);
}

TEST(ThreadTest, SuspendedStartIsNotSupported) {
    const DWORD CREATE_SUSPENDED = 4;
    RunRecord record;
    // Cleared first, so that the error checked below must come from this call and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, RecordArgument, &record, CREATE_SUSPENDED, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(record.ran.load());
}

struct StackProbe {
    size_t stackSize = 0;
    // Stays false when either pthread query fails, which keeps a failed measurement apart from a
    // real size.
    bool measured = false;
    unsigned char sum = 0;
};

// Uses a few kilobytes of its stack, then reports the size pthreads gave it.
DWORD WINAPI ProbeStack(LPVOID parameter) {
    StackProbe *probe = static_cast<StackProbe *>(parameter);
    // volatile keeps the compiler from removing the loops, so the 3000 bytes of stack are really
    // written and read.
    volatile unsigned char scratch[3000];
    for (size_t i = 0; i < sizeof scratch; ++i)
        scratch[i] = (unsigned char)(i * 7);
    unsigned char sum = 0;
    for (size_t i = 0; i < sizeof scratch; ++i)
        sum = (unsigned char)(sum + scratch[i]);
    probe->sum = sum;
    pthread_attr_t attributes;
    // Asks for the attributes of the running thread, so the result is the stack it has, not the
    // one requested. The attribute object is destroyed only if this call filled it in.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        probe->measured = pthread_attr_getstacksize(&attributes, &probe->stackSize) == 0;
        pthread_attr_destroy(&attributes);
    }
    return 7;
}

// Reads the size from a freshly initialised attribute object. The default depends on the system,
// so the cases below are built from this value instead of a fixed number.
size_t DefaultStackSize() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

// requested goes to CreateThread in bytes, with 0 asking for the default; atLeast is the smallest
// measured size that passes.
struct StackCase {
    const char *name;
    SIZE_T requested;
    size_t atLeast;
};

struct ThreadStackTest : ::testing::TestWithParam<StackCase> {};

TEST_P(ThreadStackTest, ThreadRunsOnAtLeastTheStackItCanHave) {
    const StackCase &c = GetParam();
    StackProbe probe;
    HANDLE thread = CreateThread(nullptr, c.requested, ProbeStack, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    // Repeats the procedure's sum modulo 256. The 3000 must match the size of scratch in
    // ProbeStack.
    unsigned char expected = 0;
    for (size_t i = 0; i < 3000; ++i)
        expected = (unsigned char)(expected + (unsigned char)(i * 7));
    EXPECT_EQ(probe.sum, expected);
    ASSERT_TRUE(probe.measured);
    // Lower bounds rather than equality, since a larger stack is also acceptable.
    EXPECT_GE(probe.stackSize, c.atLeast);
    EXPECT_GE(probe.stackSize, size_t(c.requested));
    CloseHandle(thread);
}

// Used to round up to whole pages. With a default of 8388608, adding 100000 gives 8488608, which
// is 2072.4 pages, so the expected minimum is 2073 * 4096 = 8491008.
const size_t PAGE = 4096;

// As on Windows, no request gets less than the default stack (the workers ask
// for 4000 bytes); one above the default is honoured, in whole pages.
INSTANTIATE_TEST_SUITE_P(Requests, ThreadStackTest,
                         ::testing::Values(StackCase{"Default", 0, DefaultStackSize()},
                                           StackCase{"Small", 4000, DefaultStackSize()},
                                           StackCase{"OddSize", 100000, DefaultStackSize()},
                                           StackCase{"AboveDefault", DefaultStackSize() + 100000,
                                                     (DefaultStackSize() + 100000 + PAGE - 1) /
                                                         PAGE *PAGE}),
                         CaseName<StackCase>);

// waiting tells the test that the thread is about to block; pastWait becomes true only if the wait
// returns.
struct TerminateRecord {
    HANDLE gate = nullptr;
    std::atomic<bool> waiting{false};
    std::atomic<bool> pastWait{false};
};

DWORD WINAPI WaitForGate(LPVOID parameter) {
    TerminateRecord *record = static_cast<TerminateRecord *>(parameter);
    record->waiting = true;
    WaitForSingleObject(record->gate, INFINITE);
    record->pastWait = true;
    return 1;
}

TEST(ThreadTerminateTest, ThreadBlockedInAWaitEndsWithTheGivenExitCode) {
    TerminateRecord record;
    record.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 4000, WaitForGate, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return record.waiting.load(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the wait
    EXPECT_TRUE(TerminateThread(thread, 77));
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u);
    // The procedure never gets past its wait, even once the gate opens.
    SetEvent(record.gate);
    // Gives a thread that had survived the time to pass the open gate and set pastWait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(record.pastWait.load());
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(record.gate);
}

struct LateTerminateRecord {
    HANDLE gate = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> terminateAsked{false};
    std::atomic<bool> pastWait{false};
};

// The termination is asked for while the thread is busy; the next thing it
// does is close a handle, whose descriptor goes in a destructor.
DWORD WINAPI CloseThenWait(LPVOID parameter) {
    LateTerminateRecord *record = static_cast<LateTerminateRecord *>(parameter);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    record->started = true;
    // Spins without a blocking call, so the thread is running, not waiting, when TerminateThread
    // is called.
    while (!record->terminateAsked.load()) {
    }
    CloseHandle(event);
    WaitForSingleObject(record->gate, INFINITE);
    record->pastWait = true;
    return 1;
}

TEST(ThreadTerminateTest, TerminationAskedOutsideAWaitEndsTheThreadAndNotTheProcess) {
    LateTerminateRecord record;
    record.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 4000, CloseThenWait, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return record.started.load(); }, 20000));
    EXPECT_TRUE(TerminateThread(thread, 78));
    // Must follow TerminateThread: the request is then already made when the thread leaves its
    // loop and calls CloseHandle.
    record.terminateAsked = true;
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 78u);
    SetEvent(record.gate);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(record.pastWait.load());
    CloseHandle(thread);
    CloseHandle(record.gate);
}

TEST(ThreadTerminateTest, InvalidHandlesAreRefused) {
    // An event is a valid, open handle of the wrong kind, so both calls must check the type and
    // not just whether the handle exists.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(TerminateThread(event, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

} // namespace

namespace {

// A host with a lot of static thread-local data still gets working threads:
// glibc carves that data out of each thread's stack.
thread_local char hostThreadData[64 * 1024];

// Touches the last byte of the 64 KiB block, so all of it must fit, and returns the stored 1 as
// proof.
DWORD WINAPI TouchThreadData(LPVOID) {
    hostThreadData[sizeof hostThreadData - 1] = 1;
    return hostThreadData[sizeof hostThreadData - 1];
}

TEST(ThreadStack, SmallRequestLeavesRoomForTheHostsThreadData) {
    // 4000 bytes is far less than the 65536 of hostThreadData alone, so the request cannot be used
    // as the whole stack size.
    HANDLE thread = CreateThread(nullptr, 4000, TouchThreadData, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(thread);
}

} // namespace
