// Line settings applied to an open port.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_instance.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <termios.h>

namespace {

// Each test gets a fresh pty mapped to port 2 and opened without identification, so it starts from
// 9600 with XON/XOFF.
struct SetParamTest : ::testing::Test {
    PtyPair pty;
    void *handle = nullptr;
    void SetUp() override {
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(2, pty);
        handle = TavrelCOMOpen(2, nullptr, nullptr);
        // A fatal failure here makes the framework skip the test body.
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        TavrelCOMClose(handle);
        ClosePtyPair(&pty);
    }
    // Asks the terminal itself through the test's own descriptor, so the checks see what reached
    // the line and not what the library remembers.
    termios Line() {
        termios t{};
        tcgetattr(pty.slave, &t);
        return t;
    }
    // The port's own device handle lets a test use the DCB calls directly, past TavrelCOMSetParam.
    HANDLE Device() { return RecordOf(handle)->port; }
};

struct FlowCase {
    unsigned baud;
    unsigned flow;
    speed_t speed;
    bool xonxoff;
    bool rtscts;
};

TEST_F(SetParamTest, FlowModesReachTheLine) {
    // The cases share one open port, so order matters: the first must clear the XON/XOFF left by
    // the open, the second must clear RTS/CTS, and the third must bring XON/XOFF back.
    const FlowCase cases[] = {
        {19200, FLOW_RTSCTS, B19200, false, true},
        {115200, FLOW_NONE, B115200, false, false},
        {9600, FLOW_XONXOFF, B9600, true, false},
    };
    for (const FlowCase &c : cases) {
        ASSERT_EQ(TavrelCOMSetParam(handle, c.baud, c.flow), 1) << c.baud;
        termios t = Line();
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(bool(t.c_iflag & IXON), c.xonxoff) << c.baud;
        EXPECT_EQ(bool(t.c_iflag & IXOFF), c.xonxoff) << c.baud;
        EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.rtscts) << c.baud;
    }
}

TEST_F(SetParamTest, UnknownSelectorChangesNothing) {
    // Both values differ from those the open set, so a refused call that fell back to the defaults
    // would show too.
    ASSERT_EQ(TavrelCOMSetParam(handle, 19200, FLOW_RTSCTS), 1);
    EXPECT_EQ(TavrelCOMSetParam(handle, 9600, 3), 0);
    termios t = Line();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

TEST_F(SetParamTest, RefusedBaudGivesZeroAndKeepsTheLine) {
    // The flow selector is valid and only the baud is refused. Had the flow been applied anyway,
    // IXON would be off below.
    EXPECT_EQ(TavrelCOMSetParam(handle, 0, FLOW_NONE), 0);
    termios t = Line();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_EQ(TavrelCOMGetError(handle), 0u); // settings never touch the latch
    ASSERT_EQ(TavrelCOMWrite(handle, "OK"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 2, 5000), "OK");
}

// The template changes only its own fields; the device's others stay.
TEST_F(SetParamTest, FieldsOutsideTheTemplateSurvive) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starting from the device's current settings keeps the later SetCommState from altering more
    // than the five fields assigned here.
    ASSERT_TRUE(GetCommState(Device(), &dcb));
    dcb.fBinary = 1;
    dcb.fErrorChar = 1;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    ASSERT_TRUE(SetCommState(Device(), &dcb));
    ASSERT_EQ(TavrelCOMSetParam(handle, 19200, FLOW_RTSCTS), 1);
    DCB after{};
    ASSERT_TRUE(GetCommState(Device(), &after));
    EXPECT_EQ(after.BaudRate, 19200u);
    EXPECT_EQ(after.fBinary, 1u);
    EXPECT_EQ(after.fErrorChar, 1u);
    EXPECT_EQ(after.ErrorChar, '?');
    EXPECT_EQ(after.EofChar, 0x1A);
    EXPECT_EQ(after.EvtChar, '\n');
    EXPECT_EQ(after.XonLim, 100);
    EXPECT_EQ(after.XoffLim, 100);
    // The open had XON/XOFF on, so this field must be cleared while the RTS/CTS ones are set.
    EXPECT_EQ(after.fOutX, 0u);
    EXPECT_EQ(after.fOutxCtsFlow, 1u);
    EXPECT_EQ(after.fRtsControl, unsigned(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(after.fDtrControl, unsigned(DTR_CONTROL_ENABLE));
    EXPECT_EQ(after.fTXContinueOnXoff, 1u);
}

} // namespace
