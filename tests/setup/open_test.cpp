// Opening ports: numbers, devices, exclusivity, the line it leaves.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_list.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <termios.h>

namespace {

// NewestPort is checked as well as the result, since a refused open must also leave no record in
// the port list.
TEST(Open, PortAboveNineTouchesNothing) {
    setenv("TAVRELCOM_COM10", "/dev/null", 1);
    EXPECT_EQ(TavrelCOMOpen(10, nullptr, nullptr), nullptr);
    EXPECT_EQ(NewestPort(), nullptr);
}

TEST(Open, MissingOrUnsuitableDeviceGivesNull) {
    // /dev/null opens like any file but is no terminal, so finding the path is not enough for the
    // open to succeed.
    const char *devices[] = {"/nonexistent/tty", "/dev/null", ""};
    for (const char *device : devices) {
        setenv("TAVRELCOM_COM4", device, 1);
        EXPECT_EQ(TavrelCOMOpen(4, nullptr, nullptr), nullptr) << device;
        EXPECT_EQ(TavrelCOMOpen(4, "Name", nullptr), nullptr) << device;
    }
    // A setting inherited from the environment would give COM0 a device and defeat the next check.
    unsetenv("TAVRELCOM_COM0");
    EXPECT_EQ(TavrelCOMOpen(0, nullptr, nullptr), nullptr); // COM0 has no default device
    EXPECT_EQ(NewestPort(), nullptr);
}

TEST(Open, SecondOpenOfTheSamePortFailsAndTheFirstKeepsWorking) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(3, pty);
    void *first = TavrelCOMOpen(3, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TavrelCOMOpen(3, nullptr, nullptr), nullptr);
    // The newest record is still the first port's, so the refused open left none of its own in
    // front of it.
    EXPECT_EQ(NewestPort(), RecordOf(first));
    // A round trip through the pty shows that the refusal did not disturb the open port. The text
    // is 11 bytes, its CR included.
    ASSERT_EQ(TavrelCOMWrite(first, "STILL HERE\r"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 11, 5000), "STILL HERE\r");
    TavrelCOMClose(first);
    ClosePtyPair(&pty);
}

// Without identification nothing is sent, and the line is 9600 8-N-1 with
// XON/XOFF both ways and raw.
TEST(Open, OpenWithoutIdentificationSendsNothingAndSetsTheLine) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(3, pty);
    void *handle = TavrelCOMOpen(3, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(DrainFarEnd(pty, 200), "");
    termios t{};
    // Terminal settings belong to the device and not to one descriptor, so the slave side held by
    // the test shows what the open set.
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

} // namespace
