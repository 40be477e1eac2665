// The abort and the close of a port whose output the instrument holds.
#include "clock.h"
#include "open_port.h"

#include <chrono>
#include <string>

namespace {

using AbortCloseTest = OpenPortTest;

// XOFF stops output; the abort throws the held bytes away, the ESC goes out
// exactly once, the cancelled write is latched and announced once.
TEST_F(AbortCloseTest, AbortDiscardsHeldOutputAndSendsOneEscape) {
    Watch(NOTIFY_ERROR, 0x402);

    ASSERT_TRUE(HoldFarEnd(pty));
    ASSERT_EQ(TavrelCOMWrite(handle, "HELD OUTPUT\r"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 1, 300), ""); // held
    TavrelCOMAbort(handle);

    EXPECT_EQ(ReadFarEnd(pty, 1, 5000), "\x1b");
    EXPECT_EQ(DrainFarEnd(pty, 300), "") << "held bytes or a second ESC went out";
    EXPECT_EQ(TavrelCOMEventWait(event, 5000), 1);
    TavrelCOMMessage message;
    ASSERT_EQ(TavrelCOMTargetGet(target, 5000, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_ERROR);
    EXPECT_EQ(TavrelCOMTargetGet(target, 200, &message), 0);
    EXPECT_EQ(TavrelCOMGetError(handle), ERROR_OPERATION_ABORTED);

    // The port goes on working.
    ASSERT_EQ(TavrelCOMWrite(handle, "AFTER\r"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 6, 5000), "AFTER\r");
}

TEST_F(AbortCloseTest, AbortOnAnIdlePortSendsOneEscape) {
    TavrelCOMAbort(handle);
    EXPECT_EQ(ReadFarEnd(pty, 1, 5000), "\x1b");
    EXPECT_EQ(DrainFarEnd(pty, 200), "");
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);
}

// The purge ends the held write, the worker leaves at once (well inside the
// 2 s after which it would be terminated), and nothing is announced.
TEST_F(AbortCloseTest, CloseWithAHeldWriteIsPromptAndSilent) {
    Watch(7, 0x403);
    ASSERT_TRUE(HoldFarEnd(pty));
    ASSERT_EQ(TavrelCOMWrite(handle, "NEVER SENT"), 1);
    Sleep(200); // the write is now pending in the transmit worker

    auto start = std::chrono::steady_clock::now();
    TavrelCOMClose(handle);
    EXPECT_LT(ElapsedMs(start), 2000);
    EXPECT_EQ(TavrelCOMEventWait(event, 200), 0);
    TavrelCOMMessage message;
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 0);
    EXPECT_EQ(TavrelCOMGetError(handle), 6u);

    TavrelCOMClose(handle); // the second close finds nothing
    handle = nullptr;
    ASSERT_TRUE(WriteFarEnd(pty, "\x11"));
    EXPECT_EQ(DrainFarEnd(pty, 300), "");
}

// The port is free again after a close, and a new open of it works.
TEST_F(AbortCloseTest, ClosedPortCanBeOpenedAgain) {
    EXPECT_EQ(TavrelCOMOpen(TEST_PORT, nullptr, nullptr), nullptr); // busy
    TavrelCOMClose(handle);
    handle = TavrelCOMOpen(TEST_PORT, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(TavrelCOMWrite(handle, "AGAIN"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 5, 5000), "AGAIN");
}

} // namespace
