// Output flow control on a pty: XOFF from the far end holds a write, and XON,
// SETXON or PURGE_TXABORT end the hold each in its own way.
#include "case_name.h"
#include "serial_fixture.h"

#include <atomic>
#include <thread>

namespace {

const char XON = 0x11;
const char XOFF = 0x13;

struct SerialFlowTest : SerialTest {
    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(SetLine(port, true));
    }

    // The far end sends XOFF and a marker byte; once the marker is in the
    // input queue the XOFF has been acted on. The marker is then dropped.
    void HoldOutput() {
        ASSERT_TRUE(WriteFarEnd(pty, std::string(1, XOFF) + "m"));
        ASSERT_TRUE(WaitForInput(port, 1, 5000));
        ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    }

    // The bytes of the held write: the layer keeps using them until it ends.
    std::string held;

    // A write that the hold keeps pending, and stays so.
    void StartHeldWrite(const std::string &bytes) {
        held = bytes;
        CallResult write = StartWrite(port, held, &writing);
        ASSERT_FALSE(write.ok);
        ASSERT_EQ(write.error, ERROR_IO_PENDING);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(Incomplete(Result(port, &writing, FALSE)));
        EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), WAIT_TIMEOUT);
        EXPECT_EQ(DrainFarEnd(pty, 200), "");
    }
};

struct ReleaseCase {
    const char *name;
    bool byFarEnd;      // XON from the far end, else EscapeCommFunction(SETXON)
    bool heldByUs;      // the hold came from EscapeCommFunction(SETXOFF), else XOFF received
    bool waitingThread; // GetOverlappedResult(TRUE) blocks on another thread meanwhile
};

const ReleaseCase RELEASE_CASES[] = {
    {"XonFromFarEnd", true, false, false},
    {"XonFromFarEndWakesAWaiter", true, false, true},
    {"SetXon", false, false, false},
    {"SetXonWakesAWaiter", false, false, true},
    {"SetXonAfterSetXoff", false, true, false},
};

struct SerialReleaseTest : SerialFlowTest, ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(SerialReleaseTest, HeldWriteCompletesOnceOutputIsReleased) {
    const ReleaseCase &c = GetParam();
    if (c.heldByUs)
        ASSERT_TRUE(EscapeCommFunction(port, SETXOFF));
    else
        HoldOutput();
    StartHeldWrite("held bytes");

    Waiter waiter;
    if (c.waitingThread)
        StartWaiter(&waiter, port, &writing);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter.ended.load());
    if (c.byFarEnd)
        EXPECT_TRUE(WriteFarEnd(pty, std::string(1, XON)));
    else
        EXPECT_TRUE(EscapeCommFunction(port, SETXON));

    CallResult result{};
    if (c.waitingThread) {
        EXPECT_TRUE(JoinWaiter(&waiter, port, 20000));
        result = waiter.result;
    } else {
        ASSERT_TRUE(WaitForCompletion(port, &writing, 20000, &result));
    }
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.done, 10u);
    EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ReadFarEnd(pty, 10, 5000), "held bytes");
}

INSTANTIATE_TEST_SUITE_P(Releases, SerialReleaseTest, ::testing::ValuesIn(RELEASE_CASES),
                         CaseName<ReleaseCase>);

// TXABORT ends a held write at once with 995, and its bytes are never sent,
// not even once output is released.
TEST_F(SerialFlowTest, TxAbortCompletesAHeldWriteAndDropsItsBytes) {
    for (bool waitingThread : {false, true}) {
        HoldOutput();
        StartHeldWrite("doomed");
        Waiter waiter;
        if (waitingThread)
            StartWaiter(&waiter, port, &writing);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(PurgeComm(port, PURGE_TXABORT));
        CallResult result{};
        if (waitingThread) {
            EXPECT_TRUE(JoinWaiter(&waiter, port, 20000));
            result = waiter.result;
        } else {
            result = Result(port, &writing, FALSE);
        }
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
        EXPECT_EQ(result.done, 0u);
        EXPECT_EQ(writing.Internal, ERROR_OPERATION_ABORTED);
        EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), WAIT_OBJECT_0);

        ASSERT_TRUE(WriteFarEnd(pty, std::string(1, XON)));
        EXPECT_EQ(DrainFarEnd(pty, 300), "");
        CallResult next = WriteAll(port, "next", &writing);
        EXPECT_TRUE(next.ok) << next.error;
        EXPECT_EQ(ReadFarEnd(pty, 4, 5000), "next");
    }
}

// What the library's abort does: purge, then SETXON, then one ESC.
TEST_F(SerialFlowTest, AbortSequenceLeavesTheLineFreeForTheNextByte) {
    HoldOutput();
    StartHeldWrite("stale output");
    ASSERT_TRUE(PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR));
    ASSERT_TRUE(EscapeCommFunction(port, SETXON));
    CallResult aborted = Result(port, &writing, FALSE);
    EXPECT_EQ(aborted.error, ERROR_OPERATION_ABORTED);
    CallResult escape = WriteAll(port, "\x1B", &writing);
    EXPECT_TRUE(escape.ok) << escape.error;
    EXPECT_EQ(ReadFarEnd(pty, 1, 5000), "\x1B");
    EXPECT_EQ(DrainFarEnd(pty, 200), "");
}

// Without fOutX, XOFF and XON are data both ways.
TEST_F(SerialFlowTest, WithoutOutXTheFlowBytesAreData) {
    ASSERT_TRUE(SetLine(port, false));
    ASSERT_TRUE(WriteFarEnd(pty, std::string(1, XOFF) + "m"));
    ASSERT_TRUE(WaitForInput(port, 2, 5000));
    char buffer[4];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.done, 2u);
    EXPECT_EQ(buffer[0], XOFF);
    CallResult write = WriteAll(port, std::string(1, XOFF) + "go", &writing);
    EXPECT_TRUE(write.ok) << write.error;
    EXPECT_EQ(ReadFarEnd(pty, 3, 5000), std::string(1, XOFF) + "go");
}

TEST_F(SerialFlowTest, UnknownEscapeFunctionIsRefused) {
    SetLastError(0);
    EXPECT_FALSE(EscapeCommFunction(port, 99));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
