// GetCommState/SetCommState on a pty: what reaches termios, what survives a
// round trip, and what is refused without touching the line.
#include "case_name.h"
#include "line_speeds.h"
#include "serial_fixture.h"

#include <cstring>
#include <termios.h>

namespace {

struct SerialStateTest : SerialTest {
    termios Line() {
        // Read through the test's own slave descriptor, not through the port, so that what
        // SetCommState did is checked independently of GetCommState.
        termios t{};
        EXPECT_EQ(tcgetattr(pty.slave, &t), 0);
        return t;
    }

    DCB Current() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(port, &dcb));
        return dcb;
    }

    // A valid 9600 8-N-1 DCB without flow control.
    DCB Plain() {
        // Starting from the port's present DCB keeps every field not listed here as it was
        // reported, so a test changes only what it names.
        DCB dcb = Current();
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutX = dcb.fInX = dcb.fOutxCtsFlow = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        return dcb;
    }
};

// Linux's BOTHER: the rate itself is in termios2, outside the table.
const speed_t OTHER_RATE = CBAUDEX;

// The fields are compared one by one, since a memcmp over the whole struct would take in any
// padding too. The speeds are compared through their accessors.
bool SameLine(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

struct BaudCase {
    DWORD baud;
    speed_t speed; // what termios holds, B0 for a rate outside its table
};

const BaudCase BAUD_CASES[] = {
    {300, B300},     {1200, B1200},   {2400, B2400},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {921600, B921600},
    {12345, B0},     {250000, B0},    {9600, B9600}, // back to a table rate after a custom one
};

using SerialBaudTest = SerialStateTest;

// One port goes through all rows in order, so each rate is set on top of the one before it. The
// last 9600 follows 250000 and shows that a custom rate leaves nothing behind.
TEST_F(SerialBaudTest, RatesRoundTripAndReachTermios) {
    for (const BaudCase &c : BAUD_CASES) {
        DCB dcb = Plain();
        dcb.BaudRate = c.baud;
        ASSERT_TRUE(SetCommState(port, &dcb)) << c.baud << ": " << GetLastError();
        EXPECT_EQ(Current().BaudRate, c.baud);
        termios t = Line();
        // B0 in the table is only a marker for "no termios constant" and is not what the line is
        // expected to hold; such rows are checked against OTHER_RATE.
        if (c.speed != B0) {
            EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
            EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        } else {
            EXPECT_EQ(cfgetospeed(&t), OTHER_RATE) << c.baud;
        }
        // Both directions run at the rate, also after a rate outside the table.
        unsigned input = 0, output = 0;
        // The rates are compared here as plain numbers. For 12345 termios shows only OTHER_RATE,
        // so this and the read-back above are what tell it from 250000.
        ASSERT_TRUE(LineSpeeds(pty.slave, &input, &output));
        EXPECT_EQ(input, c.baud);
        EXPECT_EQ(output, c.baud);
    }
}

TEST_F(SerialBaudTest, ZeroRateIsRefusedAndTheRateStays) {
    DCB dcb = Plain();
    dcb.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(port, &dcb));
    termios before = Line();
    // Only the rate changes in a DCB that was just accepted, so the zero must be what gets it
    // refused.
    dcb.BaudRate = 0;
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Current().BaudRate, 19200u);
    EXPECT_TRUE(SameLine(Line(), before));
}

TEST_F(SerialStateTest, FlowCharactersGoToVstartAndVstop) {
    struct CharCase {
        char xon, xoff;
        bool outX;
    };
    // The last row has output flow control off: the characters must reach termios even while they
    // have no effect.
    const CharCase cases[] = {{0x11, 0x13, true}, {'A', 'B', true}, {0x05, 0x06, false}};
    for (const CharCase &c : cases) {
        DCB dcb = Plain();
        dcb.XonChar = c.xon;
        dcb.XoffChar = c.xoff;
        dcb.fOutX = c.outX;
        ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
        termios t = Line();
        // cc_t is unsigned while plain char may be signed, so the cast brings both sides to one
        // type.
        EXPECT_EQ(t.c_cc[VSTART], cc_t(c.xon));
        EXPECT_EQ(t.c_cc[VSTOP], cc_t(c.xoff));
        DCB back = Current();
        EXPECT_EQ(back.XonChar, c.xon);
        EXPECT_EQ(back.XoffChar, c.xoff);
    }
}

struct FlowCase {
    const char *name;
    // The first row of fields is what goes into the DCB, the second what termios must then show.
    DWORD outX, inX, outxCtsFlow, rtsControl;
    bool ixon, ixoff, crtscts;
};

// RTS/CTS needs two DCB fields, fOutxCtsFlow and the handshake value of fRtsControl, but termios
// has the single flag CRTSCTS for them. RtsDisabled expects the same three flags as None, so those
// flags alone cannot tell the two apart when the DCB is read back.
const FlowCase FLOW_CASES[] = {
    {"None", 0, 0, 0, RTS_CONTROL_ENABLE, false, false, false},
    {"XonXoffBoth", 1, 1, 0, RTS_CONTROL_ENABLE, true, true, false},
    {"XonXoffOutputOnly", 1, 0, 0, RTS_CONTROL_ENABLE, true, false, false},
    {"XonXoffInputOnly", 0, 1, 0, RTS_CONTROL_ENABLE, false, true, false},
    {"RtsCts", 0, 0, 1, RTS_CONTROL_HANDSHAKE, false, false, true},
    {"RtsDisabled", 0, 0, 0, RTS_CONTROL_DISABLE, false, false, false},
};

struct SerialFlowStateTest : SerialStateTest, ::testing::WithParamInterface<FlowCase> {};

TEST_P(SerialFlowStateTest, FlowControlReachesTermiosAndReadsBack) {
    const FlowCase &c = GetParam();
    DCB dcb = Plain();
    dcb.fOutX = c.outX;
    dcb.fInX = c.inX;
    dcb.fOutxCtsFlow = c.outxCtsFlow;
    dcb.fRtsControl = c.rtsControl;
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    termios t = Line();
    // The comparison with 0 turns the masked bit into a bool that can be set against the table.
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
    DCB back = Current();
    EXPECT_EQ(back.fOutX, c.outX);
    EXPECT_EQ(back.fInX, c.inX);
    EXPECT_EQ(back.fOutxCtsFlow, c.outxCtsFlow);
    EXPECT_EQ(back.fRtsControl, c.rtsControl);
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialFlowStateTest, ::testing::ValuesIn(FLOW_CASES),
                         CaseName<FlowCase>);

// A line left cooked by someone else is raw once a DCB is set: no echo, no
// line editing, no signal characters, no translation either way.
TEST_F(SerialStateTest, SettingADcbMakesTheLineRaw) {
    // The line is changed behind the port's back, through the slave descriptor. CREAD and CLOCAL
    // are cleared as well, so that SetCommState has to turn them on and not merely leave them
    // alone.
    termios cooked = Line();
    cooked.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IXANY;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    cooked.c_cflag &= ~tcflag_t(CREAD | CLOCAL);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);

    DCB dcb = Plain();
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    termios t = Line();
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IXANY), 0u);
    // Checking OPOST is enough for output: without it ONLCR has no effect.
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));

    // And the bytes agree: nothing echoed, translated or held for a line end.
    const std::string in("a\rb\x7f\x03\x1a\n", 7);
    // A cooked line could translate or drop the \r, and by default takes 0x7f, 0x03 and 0x1a as
    // erase, interrupt and suspend. All 7 bytes must arrive unchanged.
    ASSERT_TRUE(WriteFarEnd(pty, in));
    ASSERT_TRUE(WaitForInput(port, DWORD(in.size()), 5000));
    char buffer[16];
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(std::string(buffer, read.done), in);
    EXPECT_EQ(DrainFarEnd(pty, 100), ""); // no echo
    EXPECT_TRUE(WriteAll(port, "x\ny\r", &writing).ok);
    // Exactly 4 bytes are sent; with ONLCR at work the \n would grow to \r\n and the text would no
    // longer match.
    EXPECT_EQ(ReadFarEnd(pty, 4, 5000), "x\ny\r");
}

// What termios cannot hold is kept with the handle, so a read-modify-write
// of the DCB gives back what was set.
TEST_F(SerialStateTest, FieldsTermiosCannotExpressSurviveTheRoundTrip) {
    DCB dcb = Plain();
    // The two limits differ from each other, so a mix-up between them would show.
    dcb.XonLim = 1234;
    dcb.XoffLim = 567;
    dcb.fBinary = 1;
    dcb.fErrorChar = 1;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fNull = 1;
    dcb.fAbortOnError = 1;
    dcb.fOutxDsrFlow = 1;
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    DCB back = Current();
    EXPECT_EQ(back.DCBlength, sizeof(DCB));
    EXPECT_EQ(back.XonLim, 1234);
    EXPECT_EQ(back.XoffLim, 567);
    EXPECT_EQ(back.fBinary, 1u);
    EXPECT_EQ(back.fErrorChar, 1u);
    EXPECT_EQ(back.ErrorChar, '?');
    EXPECT_EQ(back.EofChar, 0x1A);
    EXPECT_EQ(back.EvtChar, '\n');
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(back.fDsrSensitivity, 1u);
    EXPECT_EQ(back.fTXContinueOnXoff, 1u);
    EXPECT_EQ(back.fNull, 1u);
    EXPECT_EQ(back.fAbortOnError, 1u);
    EXPECT_EQ(back.fOutxDsrFlow, 1u);

    // Another set with other values replaces them all.
    back.XonLim = 10;
    // This set starts from the DCB read back, the read-modify-write a caller would do, and clears
    // fields that were nonzero before.
    back.XoffLim = 20;
    back.fErrorChar = 0;
    back.ErrorChar = 0;
    back.EofChar = 0;
    back.EvtChar = 0;
    back.fNull = 0;
    ASSERT_TRUE(SetCommState(port, &back));
    DCB again = Current();
    EXPECT_EQ(again.XonLim, 10);
    EXPECT_EQ(again.XoffLim, 20);
    EXPECT_EQ(again.fErrorChar, 0u);
    EXPECT_EQ(again.ErrorChar, 0);
    EXPECT_EQ(again.EofChar, 0);
    EXPECT_EQ(again.EvtChar, 0);
    EXPECT_EQ(again.fNull, 0u);
    // fAbortOnError was not touched in between and must keep its 1, so clearing its neighbours
    // must not spill over.
    EXPECT_EQ(again.fAbortOnError, 1u);
}

TEST_F(SerialStateTest, FreshPortReportsWindowsDefaultsForWhatTermiosLacks) {
    DCB dcb = Current();
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    // Any nonzero limit will do; the test does not pin the values.
    EXPECT_NE(dcb.XonLim, 0);
    EXPECT_NE(dcb.XoffLim, 0);
}

TEST_F(SerialStateTest, TwoStopBitsRoundTrip) {
    DCB dcb = Plain();
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    EXPECT_NE(Line().c_cflag & CSTOPB, 0u);
    EXPECT_EQ(Current().StopBits, TWOSTOPBITS);
    // Going back to one stop bit shows that the flag is cleared too, not only set.
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port, &dcb));
    EXPECT_EQ(Line().c_cflag & CSTOPB, 0u);
    EXPECT_EQ(Current().StopBits, ONESTOPBIT);
}

struct InvalidCase {
    const char *name;
    // Applied to a copy of a DCB the port has accepted, so that what it changes is the reason for
    // the refusal. The lambdas capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*spoil)(DCB *);
};

const InvalidCase INVALID_CASES[] = {
    {"ByteSize9", [](DCB *d) { d->ByteSize = 9; }},
    {"ByteSize4", [](DCB *d) { d->ByteSize = 4; }},
    {"Parity5", [](DCB *d) { d->Parity = 5; }},
    {"StopBits3", [](DCB *d) { d->StopBits = 3; }},
    {"BaudZero", [](DCB *d) { d->BaudRate = 0; }},
    {"SameXonXoffWithOutX",
     [](DCB *d) {
         // With XON and XOFF the same, one byte would have to mean both stop and go.
         d->fOutX = 1;
         d->XonChar = d->XoffChar = 0x13;
     }},
    {"SameXonXoffWithInX",
     [](DCB *d) {
         d->fInX = 1;
         d->XonChar = d->XoffChar = 0x11;
     }},
    {"RtsToggle", [](DCB *d) { d->fRtsControl = RTS_CONTROL_TOGGLE; }},
    // Invalid on Windows too: 1.5 stop bits go with 5 data bits only, and
    // 5 data bits do not take 2 stop bits.
    {"EightBitsWithOneAndAHalfStopBits", [](DCB *d) { d->StopBits = ONE5STOPBITS; }},
    {"FiveBitsWithTwoStopBits",
     [](DCB *d) {
         d->ByteSize = 5;
         d->StopBits = TWOSTOPBITS;
     }},
    // A pty has no parity and only 8 data bits: a format the device
    // cannot take is refused, not silently changed.
    {"SevenBitsOnAPty", [](DCB *d) { d->ByteSize = 7; }},
    {"EvenParityOnAPty", [](DCB *d) { d->Parity = EVENPARITY; }},
};

struct SerialInvalidDcbTest : SerialStateTest, ::testing::WithParamInterface<InvalidCase> {};

TEST_P(SerialInvalidDcbTest, RefusedWithoutChangingTheLine) {
    DCB good = Plain();
    // 19200, fOutX and 321 differ from what Plain gives or leaves, so a port that fell back to
    // such values after a refusal would be caught.
    good.BaudRate = 19200;
    good.fOutX = 1;
    good.XonLim = 321;
    ASSERT_TRUE(SetCommState(port, &good)) << GetLastError();
    termios before = Line();
    DCB kept = Current();

    // The copy is taken from what the port itself reported, and kept stays unspoiled.
    DCB bad = kept;
    GetParam().spoil(&bad);
    bad.XonLim = 999; // would show if the refused DCB had been stored
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The refusal must come before anything is applied: the termios settings are compared here,
    // and the values stored with the handle through the DCB below.
    EXPECT_TRUE(SameLine(Line(), before));
    DCB after = Current();
    EXPECT_EQ(after.BaudRate, 19200u);
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);
    EXPECT_EQ(after.fOutX, 1u);
    EXPECT_EQ(after.XonChar, 0x11);
    EXPECT_EQ(after.XoffChar, 0x13);
    // 321 is the accepted value; 999 here would mean that the handle's copy was updated before the
    // DCB was checked.
    EXPECT_EQ(after.XonLim, 321);
}

INSTANTIATE_TEST_SUITE_P(Dcbs, SerialInvalidDcbTest, ::testing::ValuesIn(INVALID_CASES),
                         CaseName<InvalidCase>);

TEST_F(SerialStateTest, NullDcbIsRefused) {
    SetLastError(0);
    EXPECT_FALSE(GetCommState(port, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Cleared again, so that the code left by the refused GetCommState cannot pass for the one
    // SetCommState must set.
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
