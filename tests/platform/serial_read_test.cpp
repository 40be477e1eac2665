// Overlapped reads on a pty under each kind of COMMTIMEOUTS, their OVERLAPPED
// bookkeeping, and the input queue count ClearCommError reports.
#include "case_name.h"
#include "serial_fixture.h"

#include <atomic>
#include <thread>

namespace {

struct SerialReadTest : SerialTest {
    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(SetLine(port, false)); // 0x11 and 0x13 are plain data here
    }
};

TEST_F(SerialReadTest, ImmediateReadCompletesAtOnceWithNothing) {
    // The event is signalled before the read starts, and a read that completes at once must leave
    // it signalled.
    ASSERT_TRUE(SetEvent(reading.hEvent));
    char buffer[16];
    // No SetTimeouts comes first: the test relies on the time-outs in force after SetUp letting a
    // read return at once.
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.done, 0u);
    EXPECT_EQ(reading.Internal, ERROR_SUCCESS);
    EXPECT_EQ(reading.InternalHigh, 0u);
    EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_OBJECT_0);
    // A finished OVERLAPPED can be asked again and must give the same success and the same zero
    // count.
    CallResult again = Result(port, &reading, FALSE);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.done, 0u);
}

TEST_F(SerialReadTest, ImmediateReadTakesWhatHasArrivedAndLeavesTheRest) {
    // The literal is split because a hex escape takes in every hex digit that follows, so
    // "\xFFcdef" would be read as one escape. The length of 10 is given because the embedded zero
    // byte would otherwise end the string after "ab".
    ASSERT_TRUE(WriteFarEnd(pty, std::string("ab\0\x13\x11\xFF"
                                             "cdef",
                                             10)));
    // All 10 bytes must be queued before the first read, or it could return fewer than the 6 that
    // its buffer holds.
    ASSERT_TRUE(WaitForInput(port, 10, 5000));
    char buffer[6];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.done, 6u);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\x13\x11\xFF", 6));
    EXPECT_EQ(reading.InternalHigh, 6u);
    // 10 bytes sent less 6 taken leaves 4, which the next read gets although its buffer has room
    // for 6.
    EXPECT_TRUE(WaitForInput(port, 4, 5000));
    read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.done, 4u);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
}

struct TotalCase {
    const char *name;
    DWORD multiplier;
    DWORD constant;
    DWORD size;
};

// Total time-out = multiplier * size + constant, the interval time-out unused.
const TotalCase TOTAL_CASES[] = {
    {"ConstantOnly", 0, 200, 16},
    {"MultiplierOnly", 20, 0, 10},
    {"Both", 10, 100, 10},
};

// WithParamInterface is used instead of TestWithParam because SerialReadTest already derives from
// ::testing::Test, and a second such base would be ambiguous.
struct SerialTotalTimeoutTest : SerialReadTest, ::testing::WithParamInterface<TotalCase> {};

TEST_P(SerialTotalTimeoutTest, QuietLineEndsTheReadEmptyAtTheTotalTimeout) {
    const TotalCase &c = GetParam();
    ASSERT_TRUE(SetTimeouts(port, 0, c.multiplier, c.constant));
    // All three rows come to 200 ms: 0 * 16 + 200, 20 * 10 + 0 and 10 * 10 + 100. The cast makes
    // the product 64 bits wide before it is formed.
    const long long total = (long long)(c.multiplier) * c.size + c.constant;
    char buffer[64];
    long long start = NowMs();
    // The request is c.size bytes, not the 64 of the buffer, because the multiplier counts the
    // bytes asked for.
    CallResult read = StartRead(port, buffer, c.size, &reading);
    ASSERT_FALSE(read.ok);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    EXPECT_EQ(reading.Internal, STATUS_PENDING);
    EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_TIMEOUT);
    CallResult result = Result(port, &reading, TRUE);
    long long elapsed = NowMs() - start;
    EXPECT_TRUE(result.ok) << result.error; // a time-out is a success with fewer bytes
    EXPECT_EQ(result.done, 0u);
    // For a total of 200 the wait must last from 199 to 10199 ms. The low bound shows that the
    // read did not end early; the wide high one only leaves room for a slow machine.
    EXPECT_GE(elapsed, total - 1);
    EXPECT_LT(elapsed, total + 10000);
    EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_OBJECT_0);
}

TEST_P(SerialTotalTimeoutTest, BytesBeforeTheTimeoutAreDeliveredWhenItPasses) {
    const TotalCase &c = GetParam();
    ASSERT_TRUE(SetTimeouts(port, 0, c.multiplier, c.constant));
    char buffer[64];
    long long start = NowMs();
    CallResult read = StartRead(port, buffer, c.size, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    // Three bytes do not fill a request of 10 or 16, and with the interval time-out at 0 the
    // silence after them does not end the read either. Only the total time-out is left to do so.
    ASSERT_TRUE(WriteFarEnd(pty, "xyz"));
    CallResult result = Result(port, &reading, TRUE);
    EXPECT_GE(NowMs() - start, (long long)(c.multiplier) * c.size + c.constant - 1);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
}

INSTANTIATE_TEST_SUITE_P(Timeouts, SerialTotalTimeoutTest, ::testing::ValuesIn(TOTAL_CASES),
                         CaseName<TotalCase>);

TEST_F(SerialReadTest, FullBufferEndsTheReadBeforeItsTimeout) {
    // The 60 s time-out is longer than the 20 s that WaitForCompletion allows below, so a pass can
    // only come from the full buffer.
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 60000));
    char buffer[4];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    ASSERT_TRUE(WriteFarEnd(pty, "wx"));
    // The two writes bring 5 bytes for a buffer of 4, so the read must gather from both and leave
    // one byte behind.
    ASSERT_TRUE(WriteFarEnd(pty, "yz!"));
    CallResult result{};
    ASSERT_TRUE(WaitForCompletion(port, &reading, 20000, &result));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.done, 4u);
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
    EXPECT_TRUE(WaitForInput(port, 1, 5000)); // the '!' waits for the next read
}

// The interval timer runs only once a byte has come: before that the read
// waits for ever; after it, a pause longer than the interval ends it.
TEST_F(SerialReadTest, IntervalTimeoutStartsWithTheFirstByte) {
    ASSERT_TRUE(SetTimeouts(port, 150, 0, 0));
    char buffer[32];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    // 400 ms of silence is well over the 150 ms interval, so a timer started by ReadFile itself
    // would have ended the read by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(Incomplete(Result(port, &reading, FALSE)));

    // The time is taken before the write, so it cannot be later than the byte's arrival, and the
    // measured span cannot come out shorter than the real pause.
    long long sent = NowMs();
    ASSERT_TRUE(WriteFarEnd(pty, "a"));
    CallResult result = Result(port, &reading, TRUE);
    EXPECT_GE(NowMs() - sent, 149);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.done, 1u);
    EXPECT_EQ(buffer[0], 'a');
}

TEST_F(SerialReadTest, BytesCloserThanTheIntervalKeepTheReadGoing) {
    ASSERT_TRUE(SetTimeouts(port, 3000, 0, 0));
    char buffer[32];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    std::atomic<long long> lastSent{0};
    // The far end needs its own thread because the Result call below blocks this one until the
    // read ends. lastSent is shared between the two and therefore atomic.
    std::thread farEnd([&] {
        for (const char *piece : {"ab", "cd", "ef"}) {
            lastSent = NowMs();
            WriteFarEnd(pty, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    CallResult result = Result(port, &reading, TRUE);
    long long ended = NowMs();
    // The join comes before the assertions: a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable terminates the program.
    farEnd.join();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.done, 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    // The time is counted from the last piece, not the first, which shows that each arrival starts
    // the 3000 ms interval afresh.
    EXPECT_GE(ended - lastSent.load(), 2999);
}

// MAXDWORD/MAXDWORD/c: back on the first byte, or empty after c ms.
TEST_F(SerialReadTest, FirstByteModeReturnsOnTheFirstByteOrAtTheConstant) {
    ASSERT_TRUE(SetTimeouts(port, MAXDWORD, MAXDWORD, 200));
    char buffer[32];
    long long start = NowMs();
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    CallResult result = Result(port, &reading, TRUE);
    EXPECT_GE(NowMs() - start, 199);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.done, 0u);

    // The constant goes up to 60 s, beyond the 20 s wait below, so that only the byte can end this
    // read. One byte is enough, although the buffer holds 32.
    ASSERT_TRUE(SetTimeouts(port, MAXDWORD, MAXDWORD, 60000));
    read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    ASSERT_TRUE(WriteFarEnd(pty, "q"));
    ASSERT_TRUE(WaitForCompletion(port, &reading, 20000, &result));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.done, 1u);
    EXPECT_EQ(buffer[0], 'q');

    // Bytes already waiting end it at once.
    ASSERT_TRUE(WriteFarEnd(pty, "rs"));
    ASSERT_TRUE(WaitForInput(port, 2, 5000));
    // With two bytes already queued the call must succeed directly instead of going pending, and
    // take both, not just the first.
    read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.done, 2u);
}

// No time-outs at all: the read ends only when its buffer is full.
TEST_F(SerialReadTest, WithoutTimeoutsTheReadWaitsForAFullBuffer) {
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
    char buffer[3];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    ASSERT_TRUE(WriteFarEnd(pty, "ab"));
    // The buffer is one byte short, and 300 ms of silence must neither end the read nor signal its
    // event.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Incomplete(Result(port, &reading, FALSE)));
    EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(WriteFarEnd(pty, "c"));
    CallResult result{};
    ASSERT_TRUE(WaitForCompletion(port, &reading, 20000, &result));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_OBJECT_0);
}

// A read waiting in GetOverlappedResult on another thread is ended by
// PurgeComm(RXABORT) or CloseHandle with ERROR_OPERATION_ABORTED.
TEST_F(SerialReadTest, WaitingReadIsAbortedByPurgeAndByClose) {
    // Purge goes first because the close pass uses up the handle, and no port is left for another
    // round.
    for (bool byClose : {false, true}) {
        // Set again in each pass, since the purge pass ends with time-outs that make a read return
        // at once, and such a read would never go pending.
        ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
        char buffer[8];
        CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
        ASSERT_EQ(read.error, ERROR_IO_PENDING);
        Waiter waiter;
        StartWaiter(&waiter, port, &reading);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The read must still be blocked here, otherwise the abort below would prove nothing.
        EXPECT_FALSE(waiter.ended.load());
        if (byClose)
            EXPECT_TRUE(CloseHandle(port));
        else
            EXPECT_TRUE(PurgeComm(port, PURGE_RXABORT));
        EXPECT_TRUE(JoinWaiter(&waiter, port, 20000));
        EXPECT_FALSE(waiter.result.ok);
        EXPECT_EQ(waiter.result.error, ERROR_OPERATION_ABORTED) << (byClose ? "close" : "purge");
        EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_OBJECT_0);
        if (byClose) {
            // The handle is already closed, so the fixture must not be left holding it.
            port = INVALID_HANDLE_VALUE;
        } else {
            // The port reads on as before.
            ASSERT_TRUE(SetTimeouts(port, MAXDWORD, 0, 0));
            ASSERT_TRUE(WriteFarEnd(pty, "ok"));
            ASSERT_TRUE(WaitForInput(port, 2, 5000));
            read = StartRead(port, buffer, sizeof buffer, &reading);
            ASSERT_TRUE(read.ok);
            EXPECT_EQ(read.done, 2u);
        }
    }
}

TEST_F(SerialReadTest, OneReadAtATimeAndTheFirstIsUnharmed) {
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
    char first[2], second[2];
    // The second read gets an OVERLAPPED and a buffer of its own, so that its refusal has no
    // reason to touch those of the read in progress.
    OVERLAPPED other{};
    ASSERT_EQ(StartRead(port, first, sizeof first, &reading).error, ERROR_IO_PENDING);
    CallResult refused = StartRead(port, second, sizeof second, &other);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
    // Two bytes fill the first buffer, which is the only way this read can end while no time-outs
    // are set.
    ASSERT_TRUE(WriteFarEnd(pty, "12"));
    CallResult result{};
    ASSERT_TRUE(WaitForCompletion(port, &reading, 20000, &result));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(std::string(first, 2), "12");
}

TEST_F(SerialReadTest, ClearCommErrorCountsTheInputQueue) {
    COMSTAT status{};
    // It starts at 77 so that the zero checked below must have been written by the call.
    DWORD errors = 77;
    ASSERT_TRUE(ClearCommError(port, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 0u);
    // Both output pointers are optional, and the call succeeds without them.
    ASSERT_TRUE(ClearCommError(port, nullptr, nullptr));

    ASSERT_TRUE(WriteFarEnd(pty, "12345"));
    EXPECT_TRUE(WaitForInput(port, 5, 5000));
    char buffer[2];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok);
    // 5 bytes sent less 2 read leaves 3 in the queue; the purge then takes it to 0, and the next
    // read finds nothing.
    EXPECT_TRUE(WaitForInput(port, 3, 5000));
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    EXPECT_TRUE(WaitForInput(port, 0, 5000));
    read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.done, 0u);
}

TEST_F(SerialReadTest, BadArgumentsAreRefused) {
    char buffer[4];
    SetLastError(0);
    EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, nullptr, nullptr)); // overlapped handle
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PurgeComm(port, 0x100));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetCommTimeouts(port, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    OVERLAPPED idle{};
    idle.Internal = STATUS_PENDING; // claims a transfer the port never saw
    EXPECT_FALSE(GetOverlappedResult(port, &idle, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SerialReadTest, TimeoutsReadBackAsSet) {
    // Five different values, filled in declaration order, so that two fields swapped on the way in
    // or out would show.
    COMMTIMEOUTS set{1, 2, 3, 4, 5}, got{};
    ASSERT_TRUE(SetCommTimeouts(port, &set));
    ASSERT_TRUE(GetCommTimeouts(port, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 1u);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, 3u);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 4u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 5u);
}

} // namespace
