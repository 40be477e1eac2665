// The workers wake on work, not on a timer. Each case first waits until both
// workers wait without any time-out, as a quiet port's workers do once their
// waits have been seen to work, so whatever happens afterwards was a wake-up.
#include "case_name.h"
#include "clock.h"
#include "open_port.h"

#include <cstring>
#include <ostream>
#include <string>

namespace {

const unsigned BOUND_MS = 10000;

struct WakeTest : OpenPortTest {
    void AwaitUnboundedWaits() {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Record()->receiveWaitBound.load() == INFINITE &&
                       Record()->transmitWaitBound.load() == INFINITE;
            },
            BOUND_MS));
    }
};

// After traffic in both directions the port goes back to waiting without a
// timer, and the next arrival still wakes it.
TEST_F(WakeTest, ArrivalWakesTheReceiveWorker) {
    for (const char *reply : {"REPLY", "AGAIN"}) {
        AwaitUnboundedWaits();
        ASSERT_TRUE(WriteFarEnd(pty, std::string(reply) + "\r"));
        char line[16];
        ASSERT_TRUE(
            WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, BOUND_MS));
        EXPECT_STREQ(line, reply);
        ASSERT_EQ(TavrelCOMWrite(handle, "NEXT\r"), 1);
        EXPECT_EQ(ReadFarEnd(pty, 5, BOUND_MS), "NEXT\r");
    }
}

struct Sending {
    const char *name;
    void (*send)(void *handle);
    std::string bytes; // what reaches the instrument
};

std::ostream &operator<<(std::ostream &out, const Sending &sending) {
    return out << sending.name;
}

class TransmitWake : public WakeTest, public ::testing::WithParamInterface<Sending> {};

TEST_P(TransmitWake, QueuedBytesWakeTheTransmitWorker) {
    AwaitUnboundedWaits();
    GetParam().send(handle);
    EXPECT_EQ(ReadFarEnd(pty, GetParam().bytes.size(), BOUND_MS), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, TransmitWake,
    ::testing::Values(Sending{"Write", [](void *h) { TavrelCOMWrite(h, "PING\r"); }, "PING\r"},
                      Sending{"WriteBinary", [](void *h) { TavrelCOMWriteBinary(h, "A\0B", 3); },
                              std::string("A\0B", 3)},
                      Sending{"Abort", [](void *h) { TavrelCOMAbort(h); }, "\x1b"}),
    CaseName<Sending>);

struct Reader {
    const char *name;
    // Takes some bytes out of the full queue; how many.
    uint32_t (*take)(void *handle);
};

std::ostream &operator<<(std::ostream &out, const Reader &reader) {
    return out << reader.name;
}

class RoomWake : public WakeTest, public ::testing::WithParamInterface<Reader> {};

// The far end keeps more than the queue holds; a read that makes room lets
// reception go on at once.
TEST_P(RoomWake, RoomInAFullQueueWakesTheReceiveWorker) {
    ASSERT_EQ(TavrelCOMSetParam(handle, 9600, FLOW_NONE), 1);
    std::string incoming(QUEUE_CAPACITY + 1000, 'x');
    for (size_t i = 63; i < incoming.size(); i += 64)
        incoming[i] = '\n';
    ASSERT_TRUE(WriteFarEnd(pty, incoming));
    TransferQueue *queue = Record()->receiveQueue;
    ASSERT_TRUE(WaitUntil([&] { return queue->count.load() == QUEUE_CAPACITY; }, BOUND_MS));
    AwaitUnboundedWaits();
    // Taking bytes from the full queue is the room; the woken worker may have
    // filled it again before the read even returns.
    ASSERT_GT(GetParam().take(handle), 0u);
    EXPECT_TRUE(WaitUntil([&] { return queue->count.load() == QUEUE_CAPACITY; }, BOUND_MS))
        << "reception did not resume";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, RoomWake,
    ::testing::Values(Reader{"ReadBinary",
                             [](void *h) {
                                 unsigned char block[100];
                                 return uint32_t(TavrelCOMReadBinary(h, block, sizeof block));
                             }},
                      Reader{"Read",
                             [](void *h) {
                                 char line[128];
                                 return uint32_t(TavrelCOMRead(h, line, sizeof line) == 1
                                                     ? strlen(line) + 1
                                                     : 0);
                             }}),
    CaseName<Reader>);

} // namespace
