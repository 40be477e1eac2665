// Mistake: a message-driven host lets its message queue fill up, so the
// library's post of an arrival is refused. Once the host has drained its
// queue, the next arrival is announced, and both lines are there to read.
#include "TavrelCOM.h"
#include "clock.h"
#include "misuse_port.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const unsigned PORT = 5;
const unsigned MESSAGE = 0x8400;
const unsigned FILLER = 0x8401;
const unsigned BOUND_MS = 10000;

TEST(FullTarget, ArrivalAfterTheDrainIsAnnouncedAndNothingIsLost) {
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    void *target = TavrelCOMTargetCreate();
    void *arrived = TavrelCOMEventCreate(0);
    ASSERT_EQ(TavrelCOMAttachMsg(port.handle, target, MESSAGE, NOTIFY_RECEIVED), 1);
    ASSERT_EQ(TavrelCOMAttachEvent(port.handle, NOTIFY_RECEIVED, arrived), 1);

    // The host's own traffic fills its queue to the quota.
    unsigned fillers = 0;
    while (PostMessageA(target, FILLER, 0, 0))
        ++fillers;
    ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

    ASSERT_TRUE(WriteFarEnd(port.pty, "FIRST\r"));
    ASSERT_EQ(TavrelCOMEventWait(arrived, BOUND_MS), 1); // the refused post has happened

    TavrelCOMMessage message;
    unsigned drained = 0, announced = 0;
    while (TavrelCOMTargetGet(target, 0, &message)) {
        ++drained;
        announced += message.message == MESSAGE;
    }
    EXPECT_EQ(drained, fillers);
    EXPECT_EQ(announced, 0u) << "the post into the full queue was not refused";

    // The host waits for the next message only; it must come.
    ASSERT_TRUE(WriteFarEnd(port.pty, "SECOND\r"));
    ASSERT_EQ(TavrelCOMTargetGet(target, BOUND_MS, &message), 1)
        << "the refused post disarmed the message for good";
    EXPECT_EQ(message.message, MESSAGE);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
    char line[32];
    std::string lines;
    auto gotBoth = [&] {
        while (TavrelCOMRead(port.handle, line, sizeof line) == 1)
            lines += std::string(line) + " ";
        return lines == "FIRST SECOND ";
    };
    EXPECT_TRUE(WaitUntil(gotBoth, BOUND_MS)) << lines;

    TavrelCOMAttachMsg(port.handle, nullptr, 0, 0);
    TavrelCOMAttachEvent(port.handle, NOTIFY_RECEIVED, nullptr);
    CloseLinePort(&port);
    TavrelCOMTargetClose(target);
    TavrelCOMEventClose(arrived);
}

} // namespace
