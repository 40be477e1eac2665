// The far end of the line going away: the master side of the pty is closed.
#include "serial_fixture.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

struct SerialHangupTest : SerialTest {
    void HangUp() {
        close(pty.master);
        pty.master = -1;
    }

    // Later transfers fail the same way, at once.
    void ExpectLaterTransfersFail() {
        char buffer[8];
        for (int i = 0; i < 3; ++i) {
            long long start = NowMs();
            CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
            EXPECT_FALSE(read.ok);
            EXPECT_EQ(read.error, ERROR_BROKEN_PIPE);
            EXPECT_LT(NowMs() - start, 1000);
            CallResult write = StartWrite(port, "x", &writing);
            EXPECT_FALSE(write.ok);
            EXPECT_EQ(write.error, ERROR_BROKEN_PIPE);
        }
    }
};

TEST_F(SerialHangupTest, ImmediateReadFailsWithBrokenPipe) {
    HangUp();
    char buffer[8];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, ERROR_BROKEN_PIPE);
    EXPECT_EQ(reading.Internal, ERROR_BROKEN_PIPE);
    EXPECT_EQ(WaitForSingleObject(reading.hEvent, 0), WAIT_OBJECT_0);
    ExpectLaterTransfersFail();
    EXPECT_TRUE(CloseHandle(port));
    port = INVALID_HANDLE_VALUE;
}

// A read that has taken part of its bytes when the far end goes completes
// with them; the next read reports the hang-up. (Bytes still in the tty when
// the far end goes are flushed by the hang-up itself and lost.)
TEST_F(SerialHangupTest, WaitingReadWithPartOfItsBytesCompletesWithThem) {
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 0)); // ends only when the buffer is full
    char buffer[64];
    ASSERT_EQ(StartRead(port, buffer, sizeof buffer, &reading).error, ERROR_IO_PENDING);
    Waiter waiter;
    StartWaiter(&waiter, port, &reading);
    ASSERT_TRUE(WriteFarEnd(pty, "PART"));
    // Time for the waiting read to take them before the hang-up; should it
    // not have, it takes them behind the hang-up, with the same outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HangUp();
    ASSERT_TRUE(JoinWaiter(&waiter, port, 20000));
    ASSERT_TRUE(waiter.result.ok) << waiter.result.error;
    EXPECT_EQ(std::string(buffer, waiter.result.done), "PART");
    ExpectLaterTransfersFail();
}

// A read waiting for bytes on another thread learns of the hang-up.
TEST_F(SerialHangupTest, WaitingReadFailsWithBrokenPipe) {
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
    char buffer[8];
    ASSERT_EQ(StartRead(port, buffer, sizeof buffer, &reading).error, ERROR_IO_PENDING);
    Waiter waiter;
    StartWaiter(&waiter, port, &reading);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiter.ended.load());
    HangUp();
    EXPECT_TRUE(JoinWaiter(&waiter, port, 20000));
    EXPECT_FALSE(waiter.result.ok);
    EXPECT_EQ(waiter.result.error, ERROR_BROKEN_PIPE);
    ExpectLaterTransfersFail();
    EXPECT_TRUE(CloseHandle(port));
    port = INVALID_HANDLE_VALUE;
}

// A write held by XOFF, waited for on another thread, fails when the far end
// goes instead of waiting for an XON that will never come.
TEST_F(SerialHangupTest, HeldWriteFailsWithBrokenPipe) {
    ASSERT_TRUE(SetLine(port, true));
    ASSERT_TRUE(WriteFarEnd(pty, "\x13m"));
    ASSERT_TRUE(WaitForInput(port, 1, 5000)); // the XOFF has been acted on
    const std::string bytes = "never sent";
    ASSERT_EQ(StartWrite(port, bytes, &writing).error, ERROR_IO_PENDING);
    Waiter waiter;
    StartWaiter(&waiter, port, &writing);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiter.ended.load());
    HangUp();
    EXPECT_TRUE(JoinWaiter(&waiter, port, 20000));
    EXPECT_FALSE(waiter.result.ok);
    EXPECT_EQ(waiter.result.error, ERROR_BROKEN_PIPE);
    EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), WAIT_OBJECT_0);
    ExpectLaterTransfersFail();
}

// A hung-up handle still answers ClearCommError and closes; the port then
// opens again on a fresh line.
TEST_F(SerialHangupTest, PortCanBeClosedAndAFreshLineOpenedAfterAHangUp) {
    HangUp();
    char buffer[8];
    EXPECT_EQ(StartRead(port, buffer, sizeof buffer, &reading).error, ERROR_BROKEN_PIPE);
    COMSTAT status{};
    DWORD errors = 0;
    EXPECT_TRUE(ClearCommError(port, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    EXPECT_TRUE(CloseHandle(port));
    port = INVALID_HANDLE_VALUE;

    ClosePtyPair(&pty);
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(SERIAL_TEST_PORT, pty);
    port = OpenComPort(SERIAL_TEST_NAME);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetTimeouts(port, MAXDWORD, 0, 0));
    ASSERT_TRUE(WriteFarEnd(pty, "alive"));
    ASSERT_TRUE(WaitForInput(port, 5, 5000));
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(std::string(buffer, read.done), "alive");
}

} // namespace
