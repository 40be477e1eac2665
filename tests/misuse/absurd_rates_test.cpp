// Mistake: the host asks for rates no line runs at. SetParam answers 1 only
// when the device reads the rate back, rate 0 (the hang-up rate) never
// reaches the line, a refusal leaves the line as it was, and traffic goes on.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "misuse_port.h"

#include <gtest/gtest.h>

#include <termios.h>

namespace {

const unsigned PORT = 5;

DWORD DeviceRate(void *handle) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(RecordOf(handle)->port, &dcb));
    return dcb.BaudRate;
}

TEST(AbsurdRates, AcceptedOnlyWhenTheLineTakesThemAndRefusalsChangeNothing) {
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    const unsigned rates[] = {0, 1, 12345, 4000000000u, 0xFFFFFFFFu, 19200, 0};
    for (unsigned rate : rates) {
        DWORD before = DeviceRate(port.handle);
        termios line{};
        ASSERT_EQ(tcgetattr(port.pty.slave, &line), 0);
        int result = TavrelCOMSetParam(port.handle, rate, FLOW_XONXOFF);
        DWORD after = DeviceRate(port.handle);
        if (rate == 0) {
            EXPECT_EQ(result, 0);
            termios now{};
            ASSERT_EQ(tcgetattr(port.pty.slave, &now), 0);
            EXPECT_NE(cfgetospeed(&now), speed_t(B0)) << "rate 0 reached the line";
            EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&line));
        }
        if (result == 1)
            EXPECT_EQ(after, rate) << "accepted, but the line runs at " << after;
        else
            EXPECT_EQ(after, before) << "refused " << rate << ", but the line changed";
        ExpectHeardExactly(&port, "STILL TALKING\r");
    }
    EXPECT_EQ(DeviceRate(port.handle), 19200u);
    EXPECT_EQ(TavrelCOMGetError(port.handle), 0u);
    CloseLinePort(&port);
}

} // namespace
