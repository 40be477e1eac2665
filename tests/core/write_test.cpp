// Writes are all or nothing; the abort leaves exactly one ESC queued.
#include "TavrelCOM.h"
#include "bare_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test starts with an empty transmit queue that nothing drains, so its text is exactly what
// the calls left there.
struct WriteTest : ::testing::Test {
    PortInstance *port = MakeBarePort();
    ~WriteTest() override { FreeBarePort(port); }
};

TEST_F(WriteTest, WritesAreAllOrNothing) {
    std::string big(4000, 'a');
    ASSERT_EQ(TavrelCOMWriteBinary(port->handle, big.data(), unsigned(big.size())), 1);
    // 4000 + 100 exceeds the 4096 bytes the queue holds, so none of the hundred goes in; 96 then
    // fit exactly, and after that even one byte is refused.
    std::string hundred(100, 'b');
    EXPECT_EQ(TavrelCOMWrite(port->handle, hundred.c_str()), 0);
    EXPECT_EQ(TransmitQueueText(port), big);
    std::string rest(96, 'c');
    EXPECT_EQ(TavrelCOMWrite(port->handle, rest.c_str()), 1);
    EXPECT_EQ(TavrelCOMWriteBinary(port->handle, "d", 1), 0);
    EXPECT_EQ(TransmitQueueText(port), big + rest);
}

TEST_F(WriteTest, BytesGoInExactlyAsGiven) {
    EXPECT_EQ(TavrelCOMWrite(port->handle, ""), 1);
    EXPECT_EQ(TransmitQueueText(port), "");
    EXPECT_EQ(TavrelCOMWrite(port->handle, "CMD\r\n"), 1);
    // The count sets the length here, so the zero byte is queued too: 5 + 3 = 8 bytes.
    EXPECT_EQ(TavrelCOMWriteBinary(port->handle, "\0\x1b\xff", 3), 1);
    EXPECT_EQ(TransmitQueueText(port), std::string("CMD\r\n\0\x1b\xff", 8));
}

TEST_F(WriteTest, NullDataIsRefusedUnlessEmpty) {
    EXPECT_EQ(TavrelCOMWrite(port->handle, nullptr), 0);
    EXPECT_EQ(TavrelCOMWriteBinary(port->handle, nullptr, 5), 0);
    // With length 0 no data is needed, so the call succeeds and queues nothing.
    EXPECT_EQ(TavrelCOMWriteBinary(port->handle, nullptr, 0), 1);
    EXPECT_EQ(port->transmitQueue->count.load(), 0u);
}

TEST_F(WriteTest, StringLongerThanTheQueueIsRefused) {
    std::string huge(QUEUE_CAPACITY + 1, 'h');
    EXPECT_EQ(TavrelCOMWrite(port->handle, huge.c_str()), 0);
    EXPECT_EQ(port->transmitQueue->count.load(), 0u);
}

TEST_F(WriteTest, AbortLeavesExactlyOneEscape) {
    TavrelCOMWrite(port->handle, "PENDING OUTPUT");
    // The abort must change this number: a write staged under the old one then removes nothing,
    // and the ESC survives it.
    uint32_t generation = port->transmitGeneration;
    TavrelCOMAbort(port->handle);
    EXPECT_EQ(TransmitQueueText(port), "\x1b");
    EXPECT_NE(port->transmitGeneration, generation);
    TavrelCOMAbort(port->handle);
    EXPECT_EQ(TransmitQueueText(port), "\x1b");
}

// The held bytes have to go before the ESC is appended, since a full queue would refuse even that
// one byte.
TEST_F(WriteTest, AbortOnAFullQueueStillQueuesTheEscape) {
    std::string full(QUEUE_CAPACITY, 'f');
    TavrelCOMWriteBinary(port->handle, full.data(), QUEUE_CAPACITY);
    TavrelCOMAbort(port->handle);
    EXPECT_EQ(TransmitQueueText(port), "\x1b");
}

} // namespace
