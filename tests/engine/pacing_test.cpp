// The poll interval, observed through the record.
#include "clock.h"
#include "open_port.h"

namespace {

using PacingTest = OpenPortTest;

TEST_F(PacingTest, FastAfterTrafficSlowWhenQuiet) {
    EXPECT_EQ(Record()->pollInterval.load(), 50u);
    ASSERT_TRUE(WriteFarEnd(pty, "X"));
    ASSERT_TRUE(WaitUntil([&] { return Record()->receiveQueue->count.load() == 1; }, 5000));
    uint32_t afterTraffic = Record()->pollInterval.load();
    EXPECT_GE(afterTraffic, 5u);
    EXPECT_LT(afterTraffic, 50u);
    // About 45 quiet passes from 5 ms to 50 ms: well over a second.
    EXPECT_TRUE(WaitUntil([&] { return Record()->pollInterval.load() == 50; }, 10000));
    TavrelCOMWrite(handle, "Y");
    EXPECT_TRUE(WaitUntil([&] { return Record()->pollInterval.load() < 10; }, 5000));
    EXPECT_EQ(ReadFarEnd(pty, 1, 5000), "Y");
}

} // namespace
