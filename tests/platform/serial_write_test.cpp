// Overlapped writes on a pty: completion once the tty has taken the bytes,
// a write larger than the tty holds, write time-outs, and PURGE_TXCLEAR.
#include "clock.h"
#include "pattern.h"
#include "serial_fixture.h"

namespace {

struct SerialWriteTest : SerialTest {
    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(SetLine(port, false));
    }
};

TEST_F(SerialWriteTest, SmallWriteCompletesAndReachesTheFarEnd) {
    ASSERT_TRUE(SetEvent(writing.hEvent));
    const std::string bytes("hello\0\x13\x11\xFF\r\n", 11);
    CallResult write = WriteAll(port, bytes, &writing);
    ASSERT_TRUE(write.ok) << write.error;
    EXPECT_EQ(write.done, bytes.size());
    EXPECT_EQ(writing.Internal, ERROR_SUCCESS);
    EXPECT_EQ(writing.InternalHigh, bytes.size());
    EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ReadFarEnd(pty, bytes.size(), 5000), bytes); // raw: nothing added or changed
    EXPECT_EQ(DrainFarEnd(pty, 100), "");
}

TEST_F(SerialWriteTest, EmptyWriteCompletesAtOnce) {
    CallResult write = StartWrite(port, "", &writing);
    EXPECT_TRUE(write.ok) << write.error;
    EXPECT_EQ(write.done, 0u);
}

// More than the pty can hold: the write stays pending until the far end has
// read enough, then completes with every byte, in order.
TEST_F(SerialWriteTest, LargeWriteStaysPendingUntilTheFarEndTakesTheBytes) {
    const std::string bytes = PatternBytes(200000, 3);
    CallResult write = StartWrite(port, bytes, &writing);
    ASSERT_FALSE(write.ok);
    ASSERT_EQ(write.error, ERROR_IO_PENDING);
    EXPECT_EQ(writing.Internal, STATUS_PENDING);
    EXPECT_TRUE(Incomplete(Result(port, &writing, FALSE)));
    EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), WAIT_TIMEOUT);

    std::string arrived;
    CallResult result{};
    ASSERT_TRUE(WaitUntil(
        [&] {
            arrived += ReadFarEnd(pty, 1, 10);
            result = Result(port, &writing, FALSE);
            return !Incomplete(result);
        },
        30000));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.done, bytes.size());
    arrived += ReadFarEnd(pty, bytes.size() - arrived.size(), 10000);
    EXPECT_TRUE(arrived == bytes) << "arrived " << arrived.size() << " of " << bytes.size();
}

// A write the far end does not drain ends at its total time-out with what
// the tty took, as a success.
TEST_F(SerialWriteTest, WriteTimeoutEndsAStuckWriteWithThePartSent) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 300};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    const std::string bytes = PatternBytes(200000, 3);
    long long start = NowMs();
    CallResult write = StartWrite(port, bytes, &writing);
    ASSERT_EQ(write.error, ERROR_IO_PENDING);
    CallResult result = Result(port, &writing, TRUE);
    EXPECT_GE(NowMs() - start, 299);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_GT(result.done, 0u);
    EXPECT_LT(result.done, bytes.size());
    std::string arrived = DrainFarEnd(pty, 300);
    EXPECT_EQ(arrived.size(), result.done);
    EXPECT_TRUE(arrived == bytes.substr(0, arrived.size()));
}

// On a pty the tty's output buffer is the far end's input: TXCLEAR drops the
// part the far end's line discipline has not taken in yet.
TEST_F(SerialWriteTest, TxClearDiscardsOutputTheFarEndHasNotRead) {
    const std::string bytes = PatternBytes(6000, 3);
    CallResult write = WriteAll(port, bytes, &writing);
    ASSERT_TRUE(write.ok) << write.error;
    ASSERT_EQ(write.done, bytes.size());
    ASSERT_TRUE(PurgeComm(port, PURGE_TXCLEAR));
    std::string arrived = DrainFarEnd(pty, 300);
    EXPECT_LT(arrived.size(), bytes.size());
    EXPECT_TRUE(arrived == bytes.substr(0, arrived.size())) << "not a prefix";

    EXPECT_TRUE(WriteAll(port, "after", &writing).ok);
    EXPECT_EQ(ReadFarEnd(pty, 5, 5000), "after");
}

TEST_F(SerialWriteTest, OneWriteAtATimeAndTheFirstIsUnharmed) {
    const std::string bytes = PatternBytes(200000, 3);
    ASSERT_EQ(StartWrite(port, bytes, &writing).error, ERROR_IO_PENDING);
    OVERLAPPED other{};
    CallResult refused = StartWrite(port, "intruder", &other);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
    std::string arrived;
    CallResult result{};
    ASSERT_TRUE(WaitUntil(
        [&] {
            arrived += ReadFarEnd(pty, 1, 10);
            result = Result(port, &writing, FALSE);
            return !Incomplete(result);
        },
        30000));
    arrived += ReadFarEnd(pty, bytes.size() - arrived.size(), 10000);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(arrived == bytes);
}

} // namespace
