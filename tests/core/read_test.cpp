// Line and block reads over queued bytes.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/transfer_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test feeds bytes straight into the receive queue of its own bare port, then reads through
// the handle as a host would.
struct ReadTest : ::testing::Test {
    PortInstance *port = MakeBarePort();
    ~ReadTest() override { FreeBarePort(port); }
};

// capacity counts the terminating zero, so 4 yields at most three characters; left is what the
// queue must still hold afterwards.
struct LineReadCase {
    std::string queued;
    unsigned capacity;
    int result;
    std::string line;
    std::string left;
};

TEST_F(ReadTest, LineReadCases) {
    // Line ends ahead of a line are dropped even when no line follows: "\rAB" leaves "AB". With
    // capacity 4, "ABC" still waits for its line end, while "ABCD" can no longer fit and comes out
    // as "ABC" with "D" left.
    const LineReadCase cases[] = {
        {"ABC\rDEF", 50, 1, "ABC", "DEF"},
        {"ABC\r\nDEF", 50, 1, "ABC", "DEF"},
        {"\r\nABC\r", 50, 1, "ABC", ""},
        {"AB\n\n\rCD", 50, 1, "AB", "CD"},
        {"ABC", 50, 0, "", "ABC"},
        {"", 50, 0, "", ""},
        {"\rAB", 50, 0, "", "AB"},
        {"ABCDEFG\r", 4, 1, "ABC", "DEFG\r"},
        {"ABC\r", 4, 1, "ABC", ""},
        {"ABCD", 4, 1, "ABC", "D"},
        {"ABC", 4, 0, "", "ABC"},
        {"A\r", 1, 1, "", "A\r"},
        {"\r\n\r\n", 50, 0, "", ""}, // only line ends: all dropped, no line
        {std::string("A\0B\r", 4), 50, 1, "A", ""},
        {"\xff\x80\x01\n", 50, 1, "\xff\x80\x01", ""},
    };
    for (const LineReadCase &c : cases) {
        // One port serves all cases, so a remainder such as "DEF" would otherwise lead the next
        // case's bytes.
        EmptyReceived(port);
        FeedReceived(port, c.queued);
        std::vector<char> out(c.capacity + 1, 'X'); // one guard byte past capacity
        EXPECT_EQ(TavrelCOMRead(port->handle, out.data(), c.capacity), c.result) << c.queued;
        // The buffer starts as all X, so an expected empty line also proves that the read wrote a
        // terminator.
        EXPECT_EQ(std::string(out.data()), c.line) << c.queued;
        EXPECT_EQ(out[c.capacity], 'X') << "wrote past capacity for " << c.queued;
        EXPECT_EQ(ReceiveQueueText(port), c.left) << c.queued;
    }
}

TEST_F(ReadTest, FullQueueWithoutLineEndIsDeliveredWhole) {
    std::string full(QUEUE_CAPACITY, 'q');
    FeedReceived(port, full);
    // Ten bytes more than the queue holds, so it is the full queue and not a full buffer that ends
    // the line.
    std::vector<char> out(QUEUE_CAPACITY + 10, 'X');
    EXPECT_EQ(TavrelCOMRead(port->handle, out.data(), unsigned(out.size())), 1);
    EXPECT_EQ(std::string(out.data()), full);
    EXPECT_EQ(port->receiveQueue->count.load(), 0u);
}

TEST_F(ReadTest, NullBufferOrZeroCapacityTouchesNothing) {
    FeedReceived(port, "ABC\r");
    // Latched beforehand, so that a refused call which re-armed the message would show.
    port->receiveNotified.store(1);
    char out[4] = {'X', 'X', 'X', 'X'};
    EXPECT_EQ(TavrelCOMRead(port->handle, out, 0), 0);
    EXPECT_EQ(out[0], 'X');
    EXPECT_EQ(TavrelCOMRead(port->handle, nullptr, 10), 0);
    EXPECT_EQ(TavrelCOMReadBinary(port->handle, nullptr, 10), 0u);
    EXPECT_EQ(TavrelCOMReadBinary(port->handle, out, 0), 0u);
    EXPECT_EQ(ReceiveQueueText(port), "ABC\r");
    EXPECT_EQ(port->receiveNotified.load(), 1u);
}

// Only a read that finds no complete line re-arms the receive message.
TEST_F(ReadTest, LineReadRearmsOnlyWhenNoLineIsLeft) {
    FeedReceived(port, "ONE\rTW");
    port->receiveNotified.store(1);
    char out[50];
    EXPECT_EQ(TavrelCOMRead(port->handle, out, sizeof out), 1);
    // Only "TW" remains, yet the latch holds: a read that delivers a line does not re-arm.
    EXPECT_EQ(port->receiveNotified.load(), 1u);
    EXPECT_EQ(TavrelCOMRead(port->handle, out, sizeof out), 0);
    EXPECT_EQ(port->receiveNotified.load(), 0u);
    EXPECT_EQ(ReceiveQueueText(port), "TW");
}

TEST_F(ReadTest, BlockReadsTakeBytesAndRearmWhenEmpty) {
    // The explicit length keeps the zero byte; block reads take it and the line ends as plain
    // data, 4 bytes and then the other 6.
    FeedReceived(port, std::string("0123\0\r\n789", 10));
    port->receiveNotified.store(1);
    unsigned char out[10];
    EXPECT_EQ(TavrelCOMReadBinary(port->handle, out, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "0123");
    EXPECT_EQ(port->receiveNotified.load(), 1u);
    EXPECT_EQ(TavrelCOMReadBinary(port->handle, out, 10), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), std::string("\0\r\n789", 6));
    EXPECT_EQ(port->receiveNotified.load(), 0u);
    port->receiveNotified.store(1);
    EXPECT_EQ(TavrelCOMReadBinary(port->handle, out, 10), 0u);
    EXPECT_EQ(port->receiveNotified.load(), 1u); // nothing copied: latch unchanged
}

} // namespace
