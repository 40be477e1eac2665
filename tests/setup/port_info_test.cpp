// What TavrelCOMGetInfo tells of a real port, and TavrelCOMDiscardInput
// throwing input away: the receive queue, the driver's buffer, the latch.
#include "TavrelCOM.h"
#include "clock.h"
#include "pty_pair.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const unsigned BOUND_MS = 10000;
const unsigned MESSAGE = 0x8123;

struct OpenPty {
    PtyPair pty;
    void *handle = nullptr;
};

// A port on a pty by its path, as the open leaves it.
bool OpenOnPty(OpenPty *port) {
    if (!OpenPtyPair(&port->pty))
        return false;
    port->handle = TavrelCOMOpenDevice(port->pty.path.c_str(), nullptr, nullptr);
    return port->handle != nullptr;
}

// Raw both ways: without flow control, so that every byte the far end
// writes reaches the queue as it is.
bool OpenRaw(OpenPty *port) {
    return OpenOnPty(port) && TavrelCOMSetParam(port->handle, 9600, FLOW_NONE);
}

void CloseOnPty(OpenPty *port) {
    TavrelCOMClose(port->handle);
    ClosePtyPair(&port->pty);
}

bool QueuedBecomes(void *handle, unsigned selector, unsigned count) {
    return WaitUntil([&] { return TavrelCOMGetInfo(handle, selector) == count; }, BOUND_MS);
}

TEST(PortInfo, ReceiveQueuedFollowsArrivalsAndReads) {
    OpenPty port;
    ASSERT_TRUE(OpenRaw(&port));
    EXPECT_EQ(TavrelCOMGetInfo(port.handle, INFO_RECEIVE_QUEUED), 0u);
    ASSERT_TRUE(WriteFarEnd(port.pty, "ONE\rTWO\r"));
    ASSERT_TRUE(QueuedBecomes(port.handle, INFO_RECEIVE_QUEUED, 8));
    char line[16];
    ASSERT_EQ(TavrelCOMRead(port.handle, line, sizeof line), 1);
    EXPECT_STREQ(line, "ONE");
    EXPECT_EQ(TavrelCOMGetInfo(port.handle, INFO_RECEIVE_QUEUED), 4u);
    unsigned char block[16];
    EXPECT_EQ(TavrelCOMReadBinary(port.handle, block, 2), 2u);
    EXPECT_EQ(TavrelCOMGetInfo(port.handle, INFO_RECEIVE_QUEUED), 2u);
    ASSERT_EQ(TavrelCOMRead(port.handle, line, sizeof line), 1);
    EXPECT_EQ(TavrelCOMGetInfo(port.handle, INFO_RECEIVE_QUEUED), 0u);
    // A full queue shows its capacity; the rest waits in the driver.
    ASSERT_TRUE(WriteFarEnd(port.pty, std::string(TAVRELCOM_QUEUE_CAPACITY + 100, 'x')));
    ASSERT_TRUE(QueuedBecomes(port.handle, INFO_RECEIVE_QUEUED, TAVRELCOM_QUEUE_CAPACITY));
    CloseOnPty(&port);
}

// Output held by the far end's XOFF stays counted, the write in flight
// included, until it has gone out.
TEST(PortInfo, TransmitQueuedCountsAHeldWrite) {
    OpenPty port;
    ASSERT_TRUE(OpenOnPty(&port));
    void *handle = port.handle;
    const PtyPair &pty = port.pty;
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_TRANSMIT_QUEUED), 0u);
    ASSERT_TRUE(HoldFarEnd(pty));
    ASSERT_EQ(TavrelCOMWrite(handle, "HELD LINE\r"), 1);
    ASSERT_EQ(TavrelCOMWrite(handle, "AND MORE\r"), 1);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_TRANSMIT_QUEUED), 19u);
    ASSERT_TRUE(WriteFarEnd(pty, "\x11"));
    EXPECT_EQ(ReadFarEnd(pty, 19, BOUND_MS), "HELD LINE\rAND MORE\r");
    EXPECT_TRUE(QueuedBecomes(handle, INFO_TRANSMIT_QUEUED, 0));
    CloseOnPty(&port);
}

struct Setting {
    unsigned baud;
    unsigned flow;
};

TEST(PortInfo, BaudAndFlowAreTheLinesOwn) {
    OpenPty port;
    ASSERT_TRUE(OpenOnPty(&port));
    void *handle = port.handle;
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 9600u);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), FLOW_XONXOFF);
    const Setting settings[] = {
        {115200, FLOW_RTSCTS}, {19200, FLOW_NONE}, {57600, FLOW_XONXOFF}, {300, FLOW_RTSCTS}};
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.baud);
        ASSERT_EQ(TavrelCOMSetParam(handle, s.baud, s.flow), 1);
        EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), s.baud);
        EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), s.flow);
    }
    // A refused setting leaves what was in force.
    EXPECT_EQ(TavrelCOMSetParam(handle, 9600, 7), 0);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 300u);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), FLOW_RTSCTS);
    CloseOnPty(&port);
}

// The host can see that the open fell back to 19200.
TEST(PortInfo, FallbackOpenReports19200) {
    SimProcess sim;
    ASSERT_TRUE(StartSim(&sim, TAVREL_SIM_PATH, {"--hear", "19200"}));
    void *handle = TavrelCOMOpenDevice(sim.path.c_str(), "SIM", nullptr);
    ASSERT_NE(handle, nullptr) << "error " << TavrelCOMOpenError() << "\n" << SimReports(&sim);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_BAUD), 19200u);
    EXPECT_EQ(TavrelCOMGetInfo(handle, INFO_FLOW), FLOW_XONXOFF);
    TavrelCOMClose(handle);
    StopSim(&sim);
}

TEST(PortInfo, UnknownHandleOrSelectorGivesZero) {
    OpenPty port;
    ASSERT_TRUE(OpenOnPty(&port));
    void *handle = port.handle;
    for (unsigned selector : {4u, 5u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(TavrelCOMGetInfo(handle, selector), 0u) << selector;
    TavrelCOMClose(handle);
    for (unsigned selector : {INFO_RECEIVE_QUEUED, INFO_TRANSMIT_QUEUED, INFO_BAUD, INFO_FLOW}) {
        EXPECT_EQ(TavrelCOMGetInfo(handle, selector), 0u) << "closed, " << selector;
        EXPECT_EQ(TavrelCOMGetInfo(nullptr, selector), 0u) << "NULL, " << selector;
    }
    EXPECT_EQ(TavrelCOMDiscardInput(handle), 0);
    EXPECT_EQ(TavrelCOMDiscardInput(nullptr), 0);
    ClosePtyPair(&port.pty);
}

// A full queue and the bytes behind it in the driver all go: the first line
// read afterwards is the one sent after the discard.
TEST(DiscardInput, EmptiesTheQueueAndTheDriver) {
    OpenPty port;
    ASSERT_TRUE(OpenRaw(&port));
    ASSERT_TRUE(WriteFarEnd(port.pty, std::string(TAVRELCOM_QUEUE_CAPACITY + 500, 'x')));
    ASSERT_TRUE(QueuedBecomes(port.handle, INFO_RECEIVE_QUEUED, TAVRELCOM_QUEUE_CAPACITY));
    EXPECT_EQ(TavrelCOMDiscardInput(port.handle), 1);
    EXPECT_EQ(TavrelCOMGetInfo(port.handle, INFO_RECEIVE_QUEUED), 0u);
    ASSERT_TRUE(WriteFarEnd(port.pty, "MARK\r"));
    char line[TAVRELCOM_QUEUE_CAPACITY + 1];
    ASSERT_TRUE(
        WaitUntil([&] { return TavrelCOMRead(port.handle, line, sizeof line) == 1; }, BOUND_MS));
    EXPECT_STREQ(line, "MARK");
    EXPECT_EQ(TavrelCOMGetInfo(port.handle, INFO_RECEIVE_QUEUED), 0u);
    CloseOnPty(&port);
}

// Nothing goes out: the first byte the far end sees is the host's next one.
TEST(DiscardInput, SendsNothingAndLeavesOutputAlone) {
    OpenPty port;
    ASSERT_TRUE(OpenRaw(&port));
    ASSERT_TRUE(WriteFarEnd(port.pty, "IN\r"));
    ASSERT_TRUE(QueuedBecomes(port.handle, INFO_RECEIVE_QUEUED, 3));
    EXPECT_EQ(TavrelCOMDiscardInput(port.handle), 1);
    EXPECT_EQ(TavrelCOMDiscardInput(port.handle), 1); // an empty queue: nothing to do
    ASSERT_EQ(TavrelCOMWrite(port.handle, "OUT\r"), 1);
    EXPECT_EQ(ReadFarEnd(port.pty, 4, BOUND_MS), "OUT\r");
    EXPECT_EQ(TavrelCOMGetError(port.handle), 0u);
    CloseOnPty(&port);
}

// The received message is posted once until a read re-arms it; the discard
// re-arms it too, so the next arrival is announced.
TEST(DiscardInput, ReArmsTheReceivedMessage) {
    OpenPty port;
    ASSERT_TRUE(OpenRaw(&port));
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(TavrelCOMAttachMsg(port.handle, target, MESSAGE, NOTIFY_RECEIVED), 1);
    TavrelCOMMessage message{};
    ASSERT_TRUE(WriteFarEnd(port.pty, "FIRST\r"));
    ASSERT_EQ(TavrelCOMTargetGet(target, BOUND_MS, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
    // Still latched: a second arrival is queued but not announced.
    ASSERT_TRUE(WriteFarEnd(port.pty, "SECOND\r"));
    ASSERT_TRUE(QueuedBecomes(port.handle, INFO_RECEIVE_QUEUED, 13));
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 0);
    EXPECT_EQ(TavrelCOMDiscardInput(port.handle), 1);
    ASSERT_TRUE(WriteFarEnd(port.pty, "THIRD\r"));
    ASSERT_EQ(TavrelCOMTargetGet(target, BOUND_MS, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
    char line[16];
    ASSERT_EQ(TavrelCOMRead(port.handle, line, sizeof line), 1);
    EXPECT_STREQ(line, "THIRD");
    ASSERT_EQ(TavrelCOMAttachMsg(port.handle, nullptr, 0, 0), 1);
    CloseOnPty(&port);
    TavrelCOMTargetClose(target);
}

} // namespace
