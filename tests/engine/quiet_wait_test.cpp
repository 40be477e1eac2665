// How a quiet port's workers wait: without a timer where the wait for work
// works, and on the poll interval where it does not. WaitCommEvent and
// TerminateThread go through the test's wrappers: the one fails like a
// driver that lacks the wait when told to, the other counts the workers a
// close had to terminate.
#include "clock.h"
#include "open_port.h"

#include <atomic>

// The library's calls are C++ functions: the wrapped names are mangled.

extern "C" BOOL __real__Z13WaitCommEventPvPjP10OVERLAPPED(HANDLE file, LPDWORD mask,
                                                          LPOVERLAPPED overlapped);
extern "C" BOOL __real__Z15TerminateThreadPvj(HANDLE thread, DWORD exitCode);

namespace {

std::atomic<bool> arrivalWaitFails{false};
std::atomic<unsigned> terminated{0};

} // namespace

extern "C" BOOL __wrap__Z13WaitCommEventPvPjP10OVERLAPPED(HANDLE file, LPDWORD mask,
                                                          LPOVERLAPPED overlapped) {
    if (arrivalWaitFails.load()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return __real__Z13WaitCommEventPvPjP10OVERLAPPED(file, mask, overlapped);
}

extern "C" BOOL __wrap__Z15TerminateThreadPvj(HANDLE thread, DWORD exitCode) {
    ++terminated;
    return __real__Z15TerminateThreadPvj(thread, exitCode);
}

namespace {

const unsigned BOUND_MS = 10000;

struct QuietWaitTest : OpenPortTest {
    bool BothUnbounded() {
        return Record()->receiveWaitBound.load() == INFINITE &&
               Record()->transmitWaitBound.load() == INFINITE;
    }
};

// A close of a port whose workers wait without a timer ends both waits with
// the stop event: no worker is left to be terminated.
TEST_F(QuietWaitTest, StopEndsTheUnboundedWaits) {
    ASSERT_TRUE(WaitUntil([&] { return BothUnbounded(); }, BOUND_MS));
    unsigned before = terminated.load();
    TavrelCOMClose(handle);
    handle = nullptr;
    EXPECT_EQ(terminated.load(), before);
}

// A port without a working wait for arrival, as with a driver that lacks it.
struct TimedPassTest : QuietWaitTest {
    void SetUp() override {
        arrivalWaitFails.store(true);
        QuietWaitTest::SetUp();
    }
    void TearDown() override {
        QuietWaitTest::TearDown();
        arrivalWaitFails.store(false);
    }
};

// The receive worker keeps the timed pass, the transmit worker still waits
// on its wake event alone, and what arrives is read on the timer.
TEST_F(TimedPassTest, ReceptionGoesOnByTheTimer) {
    ASSERT_TRUE(
        WaitUntil([&] { return Record()->transmitWaitBound.load() == INFINITE; }, BOUND_MS));
    EXPECT_LE(Record()->receiveWaitBound.load(), SLOW_POLL_MS);
    ASSERT_TRUE(WriteFarEnd(pty, "TIMED\r"));
    char line[16];
    ASSERT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, BOUND_MS));
    EXPECT_STREQ(line, "TIMED");
    EXPECT_LE(Record()->receiveWaitBound.load(), SLOW_POLL_MS);
}

// The interval of the timed pass: fast after traffic, relaxing when quiet.
TEST_F(TimedPassTest, FastAfterTrafficSlowWhenQuiet) {
    EXPECT_EQ(Record()->pollInterval.load(), SLOW_POLL_MS);
    ASSERT_TRUE(WriteFarEnd(pty, "X"));
    ASSERT_TRUE(WaitUntil([&] { return Record()->receiveQueue->count.load() == 1; }, 5000));
    uint32_t afterTraffic = Record()->pollInterval.load();
    EXPECT_GE(afterTraffic, FAST_POLL_MS);
    EXPECT_LT(afterTraffic, SLOW_POLL_MS);
    // About 45 quiet passes from 5 ms to 50 ms: well over a second.
    EXPECT_TRUE(WaitUntil([&] { return Record()->pollInterval.load() == SLOW_POLL_MS; }, 10000));
    TavrelCOMWrite(handle, "Y");
    EXPECT_TRUE(WaitUntil([&] { return Record()->pollInterval.load() < 10; }, 5000));
    EXPECT_EQ(ReadFarEnd(pty, 1, 5000), "Y");
}

} // namespace
