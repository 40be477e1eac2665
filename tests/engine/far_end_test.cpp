// The instrument's side of the line going away.
#include "clock.h"
#include "open_port.h"

#include <unistd.h>

namespace {

using FarEndTest = OpenPortTest;

TEST_F(FarEndTest, VanishingFarEndIsLatchedAndAnnouncedOnce) {
    Watch(NOTIFY_ERROR, 0x404);
    ASSERT_TRUE(WriteFarEnd(pty, "LAST WORDS\r"));
    char line[32];
    // The line is taken before the hang-up, so the error checked below cannot be mixed up with
    // bytes still on their way.
    ASSERT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, 5000));

    close(pty.master);
    // TearDown hands this pair to ClosePtyPair, and the closed descriptor's number may be reused
    // by a later open.
    pty.master = -1;
    EXPECT_EQ(TavrelCOMEventWait(event, 5000), 1);
    TavrelCOMMessage message;
    ASSERT_EQ(TavrelCOMTargetGet(target, 5000, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_ERROR);
    EXPECT_EQ(TavrelCOMGetError(handle), ERROR_BROKEN_PIPE);
    // Later reads keep failing; a failing line relaxes to the slowest pace.
    EXPECT_TRUE(WaitUntil([&] { return Record()->pollInterval.load() == 50; }, 10000));
    EXPECT_EQ(TavrelCOMGetError(handle), ERROR_BROKEN_PIPE);
    // Checked only after the pace has relaxed, so repeated failing reads have had their chance to
    // post a second message.
    EXPECT_EQ(TavrelCOMTargetGet(target, 200, &message), 0);

    TavrelCOMClose(handle);

    PtyPair fresh;
    ASSERT_TRUE(OpenPtyPair(&fresh));
    MapPort(TEST_PORT, fresh);
    // Stored in the fixture's handle so that TearDown closes this port.
    handle = TavrelCOMOpen(TEST_PORT, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(TavrelCOMWrite(handle, "HELLO"), 1);
    EXPECT_EQ(ReadFarEnd(fresh, 5, 5000), "HELLO");
    ClosePtyPair(&fresh);
}

} // namespace
