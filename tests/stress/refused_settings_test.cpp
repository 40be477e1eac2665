// Settings the device refuses, asked for while traffic runs both ways at full
// speed: each answers 0 and leaves the line exactly as it was; settings it
// takes (the same ones again) change nothing either; no byte is lost, nothing
// is reported as a failure, and flow control still works afterwards.
#include "TavrelCOM.h"
#include "clock.h"
#include "traffic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <termios.h>

namespace {

const unsigned PORT = 1;
const unsigned TRAFFIC_MS = 2000;
const unsigned BOUND_MS = 20000;
const char XOFF = 0x13, XON = 0x11;

struct SettingsCase {
    unsigned baud;
    unsigned flow;
    int result;
};

bool SameLine(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && a.c_cc[VSTART] == b.c_cc[VSTART] &&
           a.c_cc[VSTOP] == b.c_cc[VSTOP] && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(RefusedSettings, RefusalsDuringTrafficChangeNothingAndLoseNothing) {
    const SettingsCase cases[] = {
        {0, FLOW_NONE, 0},      {0, FLOW_XONXOFF, 0},    {0, FLOW_RTSCTS, 0}, {9600, 3, 0},
        {19200, 0xFFFFFFFF, 0}, {9600, FLOW_XONXOFF, 1}, // what the port has already
    };
    Traffic traffic;
    ASSERT_TRUE(SetUpTraffic(&traffic, PORT, 1, true));
    MapPort(PORT, traffic.far.pty);
    void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    termios before{};
    ASSERT_EQ(tcgetattr(traffic.far.pty.slave, &before), 0);

    StartTraffic(&traffic, handle, BOUND_MS);
    auto start = std::chrono::steady_clock::now();
    unsigned rounds = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(TRAFFIC_MS)) {
        for (const SettingsCase &c : cases) {
            EXPECT_EQ(TavrelCOMSetParam(handle, c.baud, c.flow), c.result)
                << c.baud << " baud, flow " << c.flow;
            termios now{};
            ASSERT_EQ(tcgetattr(traffic.far.pty.slave, &now), 0);
            EXPECT_TRUE(SameLine(now, before)) << c.baud << " baud, flow " << c.flow;
        }
        ++rounds;
    }
    StopTraffic(&traffic);
    FinishTraffic(&traffic);
    EXPECT_GT(rounds, 0u);
    ExpectTrafficIntact(&traffic);
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);

    // XON/XOFF is still in force: output is held and released.
    ASSERT_TRUE(WriteFarEnd(traffic.far.pty, std::string(1, XOFF) + "M\r"));
    char line[8];
    ASSERT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, BOUND_MS));
    EXPECT_STREQ(line, "M");
    ASSERT_EQ(TavrelCOMWrite(handle, "HELD\r"), 1);
    EXPECT_EQ(DrainFarEnd(traffic.far.pty, 300), "");
    ASSERT_TRUE(WriteFarEnd(traffic.far.pty, std::string(1, XON)));
    EXPECT_EQ(ReadFarEnd(traffic.far.pty, 5, BOUND_MS), "HELD\r");

    TavrelCOMClose(handle);
    ClosePtyPair(&traffic.far.pty);
}

} // namespace
