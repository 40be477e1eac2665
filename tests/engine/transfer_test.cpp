// Bytes through the workers in both directions, on a real pty.
#include "clock.h"
#include "open_port.h"
#include "pattern.h"

#include <string>

namespace {

using TransferTest = OpenPortTest;

// More than a queue's worth each way, every byte checked.
TEST_F(TransferTest, BurstsLargerThanAQueueArriveCompleteAndInOrder) {
    // No flow control, so pattern bytes equal to XON/XOFF are plain data.
    ASSERT_EQ(TavrelCOMSetParam(handle, 9600, FLOW_NONE), 1);
    const std::string outgoing = PatternBytes(3 * QUEUE_CAPACITY + 123, 3);
    size_t queued = 0;
    std::string arrived;
    while (arrived.size() < outgoing.size()) {
        size_t chunk = std::min<size_t>(1000, outgoing.size() - queued);
        if (chunk > 0 && TavrelCOMWriteBinary(handle, outgoing.data() + queued, unsigned(chunk)))
            queued += chunk;
        std::string more = ReadFarEnd(pty, 1, 20);
        arrived += more;
        ASSERT_LE(arrived.size(), outgoing.size());
        if (more.empty() && queued == outgoing.size())
            arrived += ReadFarEnd(pty, outgoing.size() - arrived.size(), 5000);
    }
    EXPECT_EQ(arrived, outgoing);

    const std::string incoming = PatternBytes(2 * QUEUE_CAPACITY + 77, 11);
    std::string received;
    size_t sent = 0;
    while (received.size() < incoming.size()) {
        if (sent < incoming.size()) {
            size_t chunk = std::min<size_t>(700, incoming.size() - sent);
            ASSERT_TRUE(WriteFarEnd(pty, incoming.substr(sent, chunk)));
            sent += chunk;
        }
        char block[1500];
        ASSERT_TRUE(WaitUntil(
            [&] {
                unsigned n = TavrelCOMReadBinary(handle, block, sizeof block);
                received.append(block, n);
                return n > 0 || received.size() == incoming.size();
            },
            5000));
    }
    EXPECT_EQ(received, incoming);
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);
}

// A full receive queue stops reading; the worker then waits for room without
// a timer instead of passing at the fast pace. After the host makes room, the
// bytes the driver kept follow with nothing lost.
TEST_F(TransferTest, FullReceiveQueueWaitsForRoom) {
    ASSERT_EQ(TavrelCOMSetParam(handle, 9600, FLOW_NONE), 1);
    const std::string incoming = PatternBytes(QUEUE_CAPACITY + 904, 1);
    ASSERT_TRUE(WriteFarEnd(pty, incoming));
    TransferQueue *queue = Record()->receiveQueue;
    ASSERT_TRUE(WaitUntil([&] { return queue->count.load() == QUEUE_CAPACITY; }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Record()->receiveWaitBound.load() == INFINITE; }, 10000));
    EXPECT_EQ(queue->count.load(), QUEUE_CAPACITY);

    std::string received(QUEUE_CAPACITY, '\0');
    ASSERT_EQ(TavrelCOMReadBinary(handle, &received[0], QUEUE_CAPACITY), QUEUE_CAPACITY);
    ASSERT_TRUE(WaitUntil([&] { return queue->count.load() == 904; }, 5000));
    std::string rest(904, '\0');
    ASSERT_EQ(TavrelCOMReadBinary(handle, &rest[0], 904), 904u);
    EXPECT_EQ(received + rest, incoming);
}

TEST_F(TransferTest, TransmitEmptyAfterTheQueueDrainsOnly) {
    Watch(NOTIFY_TX_EMPTY, 0x400);

    // Held by XOFF: the queue cannot drain, so nothing is announced.
    ASSERT_TRUE(HoldFarEnd(pty));
    ASSERT_EQ(TavrelCOMWrite(handle, "HELD\r"), 1);
    EXPECT_EQ(TavrelCOMEventWait(event, 300), 0);
    TavrelCOMMessage message;
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 0);

    ASSERT_TRUE(WriteFarEnd(pty, "\x11"));
    EXPECT_EQ(TavrelCOMEventWait(event, 5000), 1);
    ASSERT_EQ(TavrelCOMTargetGet(target, 5000, &message), 1);
    EXPECT_EQ(message.message, 0x400u);
    EXPECT_EQ(message.wParam, NOTIFY_TX_EMPTY);
    EXPECT_EQ(Record()->transmitQueue->count.load(), 0u);
    EXPECT_EQ(ReadFarEnd(pty, 5, 5000), "HELD\r");
}

TEST_F(TransferTest, ArrivalsAreAnnounced) {
    Watch(NOTIFY_RECEIVED, 0x401, 0);
    ASSERT_TRUE(WriteFarEnd(pty, "REPLY 1\r\n"));
    EXPECT_EQ(TavrelCOMEventWait(event, 5000), 1);
    TavrelCOMMessage message;
    ASSERT_EQ(TavrelCOMTargetGet(target, 5000, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
    char line[32];
    ASSERT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, 5000));
    EXPECT_STREQ(line, "REPLY 1");
    EXPECT_EQ(TavrelCOMRead(handle, line, sizeof line), 0); // re-arms
    ASSERT_TRUE(WriteFarEnd(pty, "REPLY 2\r"));
    ASSERT_EQ(TavrelCOMTargetGet(target, 5000, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
}

} // namespace
