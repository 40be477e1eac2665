// The queue routines shared by the host calls and the workers.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/transfer_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct QueueTest : ::testing::Test {
    PortInstance *port = MakeBarePort();
    ~QueueTest() override { FreeBarePort(port); }
};

TEST_F(QueueTest, DropFrontZeroSomeAndAll) {
    TransferQueue *queue = port->receiveQueue;
    FeedReceived(port, "ABCDEF");
    DropFront(queue, 0);
    EXPECT_EQ(ReceiveQueueText(port), "ABCDEF");
    DropFront(queue, 2);
    EXPECT_EQ(ReceiveQueueText(port), "CDEF");
    // Removing everything only resets the count: the data area keeps its bytes.
    DropFront(queue, 4);
    EXPECT_EQ(queue->count.load(), 0u);
    EXPECT_EQ(memcmp(queue->data, "CDEF", 4), 0);
    // Asked for more than it holds, it removes what it holds.
    FeedReceived(port, "GH");
    DropFront(queue, 5);
    EXPECT_EQ(queue->count.load(), 0u);
}

struct LineCase {
    const char *queued;
    uint32_t n;
    const char *left;
};

TEST_F(QueueTest, SkipLineEndsPassesTheWholeRunOfLineEnds) {
    const LineCase cases[] = {
        {"AB\r\n\r\nCD", 2, "CD"}, {"AB", 2, ""}, {"AB\n\r", 2, ""},
        {"AB\nCD", 1, "B\nCD"}, // n points at text: nothing more is swallowed
        {"\r\n\nX", 0, "X"},
    };
    for (const LineCase &c : cases) {
        EmptyReceived(port);
        FeedReceived(port, c.queued);
        DropFront(port->receiveQueue, SkipLineEnds(port->receiveQueue, c.n));
        EXPECT_EQ(ReceiveQueueText(port), c.left) << "queued " << c.queued;
    }
}

TEST_F(QueueTest, AppendTransmitIsAllOrNothing) {
    std::string full(QUEUE_CAPACITY, 'x');
    EXPECT_EQ(
        AppendTransmit(port, reinterpret_cast<const unsigned char *>(full.data()), QUEUE_CAPACITY),
        1);
    EXPECT_EQ(AppendTransmit(port, reinterpret_cast<const unsigned char *>("y"), 1), 0);
    EXPECT_EQ(TransmitQueueText(port), full);
    EXPECT_EQ(AppendTransmit(port, nullptr, 0), 1);
    EXPECT_EQ(port->transmitQueue->count.load(), QUEUE_CAPACITY);
}

// The host removes 10 of 20 queued bytes while a read of 7 is running: the 7
// new bytes close the gap behind the remaining 10.
TEST_F(QueueTest, ReceivedBytesCloseTheGapLeftByTheHost) {
    FeedReceived(port, "0123456789abcdefghij");
    uint32_t old = port->receiveQueue->count.load();
    memcpy(port->receiveQueue->data + old, "NEWBYTE", 7); // the read lands here
    unsigned char taken[10];
    ASSERT_EQ(TavrelCOMReadBinary(port->handle, taken, sizeof taken), 10u);
    AppendReceived(port, old, 7);
    EXPECT_EQ(ReceiveQueueText(port), "abcdefghijNEWBYTE");
    EXPECT_EQ(port->pollInterval.load(), 5u);
}

// The host appends 3 bytes while a write of 5 runs: 3 remain afterwards.
TEST_F(QueueTest, WrittenBytesAreRemovedFromTheFront) {
    AppendTransmit(port, reinterpret_cast<const unsigned char *>("HELLO"), 5);
    uint32_t generation = 0;
    ASSERT_EQ(StageTransmit(port, &generation), 5u);
    EXPECT_EQ(memcmp(port->transmitStaging, "HELLO", 5), 0);
    AppendTransmit(port, reinterpret_cast<const unsigned char *>("ABC"), 3);
    uint32_t left = 99;
    EXPECT_TRUE(RemoveTransmitted(port, 5, generation, &left));
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(TransmitQueueText(port), "ABC");
}

// A write staged before an abort must not remove the ESC the abort queued.
TEST_F(QueueTest, WriteStagedBeforeAnAbortRemovesNothing) {
    AppendTransmit(port, reinterpret_cast<const unsigned char *>("HELD BYTES"), 10);
    uint32_t generation = 0;
    StageTransmit(port, &generation);
    EmptyTransmit(port);
    AppendTransmit(port, reinterpret_cast<const unsigned char *>("\x1b"), 1);
    // The queue changing under the write must not change the staged bytes.
    EXPECT_EQ(memcmp(port->transmitStaging, "HELD BYTES", 10), 0);
    uint32_t left = 0;
    EXPECT_FALSE(RemoveTransmitted(port, 10, generation, &left));
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(TransmitQueueText(port), "\x1b");
}

TEST_F(QueueTest, PollIntervalRelaxesByOneUpToFifty) {
    port->pollInterval.store(48);
    RelaxPollInterval(port);
    EXPECT_EQ(port->pollInterval.load(), 49u);
    RelaxPollInterval(port);
    RelaxPollInterval(port);
    EXPECT_EQ(port->pollInterval.load(), 50u);
}

} // namespace
