// Mistake: the host keeps using a port's handle after closing it, while the
// same memory may already hold another port. The stale handle answers the
// failure values and nothing it is given reaches the new port's instrument.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "clock.h"
#include "misuse_port.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <vector>

namespace {

const unsigned FIRST_PORT = 5;
const unsigned ROUNDS = 6;

TEST(StaleHandle, OldHandlesNeverReachThePortOpenedAfterThem) {
    std::vector<void *> stale;
    int reused = 0;
    PortInstance *previous = nullptr;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        LinePort port;
        ASSERT_TRUE(OpenLinePort(FIRST_PORT + round % 2, &port)) << "round " << round;
        PortInstance *record = RecordOf(port.handle);
        reused += record == previous;
        for (void *old : stale) {
            ASSERT_NE(old, port.handle) << "a handle was given out twice";
            ExpectFailureValues(old);
        }
        // The instrument heard nothing from the stale calls: the first bytes
        // it hears are the new port's own. What it sends stays for the new port.
        ExpectHeardExactly(&port, "OWN LINE\r");
        termios t{};
        ASSERT_EQ(tcgetattr(port.pty.slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600)) << "a stale SetParam changed the line";
        EXPECT_TRUE(t.c_iflag & IXON);
        ASSERT_TRUE(WriteFarEnd(port.pty, "FOR THE NEW PORT\r"));
        char line[64];
        ASSERT_TRUE(
            WaitUntil([&] { return TavrelCOMRead(port.handle, line, sizeof line); }, 10000));
        EXPECT_STREQ(line, "FOR THE NEW PORT");
        EXPECT_EQ(TavrelCOMGetError(port.handle), 0u);
        stale.push_back(port.handle);
        previous = record;
        CloseLinePort(&port);
    }
    // Where the allocator hands the freed block straight back (not under
    // ASan, whose quarantine holds it), the rounds above ran on one address.
    RecordProperty("rounds_on_a_reused_record", reused);
}

} // namespace
