// Mistake: a message-driven host lets its message queue fill up, so the
// library's post of an arrival is refused. Once the host has drained its
// queue, the next arrival is announced, and both lines are there to read.
// The program is linked with --wrap for PostMessageA, so that the test knows
// when the library's post has been refused: the arrival event comes before
// the post, so it cannot tell.
#include "TavrelCOM.h"
#include "clock.h"
#include "misuse_port.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

const unsigned PORT = 5;
const unsigned MESSAGE = 0x8400;
const unsigned FILLER = 0x8401;
const unsigned BOUND_MS = 10000;

std::atomic<unsigned> refusedAnnouncements{0};

} // namespace

extern "C" BOOL __real__Z12PostMessageAPvjml(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);

extern "C" BOOL __wrap__Z12PostMessageAPvjml(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    BOOL posted = __real__Z12PostMessageAPvjml(window, message, wParam, lParam);
    if (!posted && message == MESSAGE)
        refusedAnnouncements.fetch_add(1);
    return posted;
}

namespace {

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
    ASSERT_EQ(TavrelCOMEventWait(arrived, BOUND_MS), 1);
    ASSERT_TRUE(WaitUntil([] { return refusedAnnouncements.load() != 0; }, BOUND_MS))
        << "the library never tried to announce the arrival";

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
