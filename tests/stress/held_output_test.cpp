// The far end holds the port's output with XOFF from the start of the test to
// its end. Writes fill the transmit queue to the byte and are then refused,
// all or nothing; not a byte goes out; reception carries on; a hold is not a
// failure, so nothing is reported; the close ends the held write at once and
// the queued bytes go with it, as the close documents.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "clock.h"
#include "engine/port_instance.h"
#include "pty_pair.h"
#include "stress_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

const unsigned PORT = 4;
const unsigned HOLD_MS = 1000;
const unsigned BOUND_MS = 10000;
const unsigned MESSAGE = 0x430;
const long long WORKER_STOP_MS = 2000;
const char XOFF = 0x13, XON = 0x11;

// XOFF, then a marker: once the marker has reached the port, the tty has
// taken the XOFF before it.
bool HoldOutput(const PtyPair &pty, void *handle) {
    if (!WriteFarEnd(pty, std::string(1, XOFF) + "M"))
        return false;
    unsigned char marker = 0;
    return WaitUntil([&] { return TavrelCOMReadBinary(handle, &marker, 1) == 1; }, BOUND_MS) &&
           marker == 'M';
}

struct HoldCase {
    uint32_t writeSize; // of every write until the queue refuses
};

TEST(HeldOutput, XoffForTheWholeTestFillsTheQueueAndSendsNothing) {
    const HoldCase cases[] = {{1}, {100}, {4000}, {QUEUE_CAPACITY}};
    for (const HoldCase &c : cases) {
        SCOPED_TRACE("writes of " + std::to_string(c.writeSize));
        PtyPair pty;
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(PORT, pty);
        void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        void *events = TavrelCOMEventCreate(1);
        void *target = TavrelCOMTargetCreate();
        TavrelCOMAttachEvent(handle, NOTIFY_TX_EMPTY | NOTIFY_ERROR, events);
        TavrelCOMAttachMsg(handle, target, MESSAGE, NOTIFY_TX_EMPTY | NOTIFY_ERROR);
        ASSERT_TRUE(HoldOutput(pty, handle));

        std::string block(c.writeSize, 'h');
        uint32_t accepted = 0;
        while (TavrelCOMWriteBinary(handle, block.data(), c.writeSize))
            accepted += c.writeSize;
        EXPECT_EQ(accepted, QUEUE_CAPACITY / c.writeSize * c.writeSize);
        uint32_t room = QUEUE_CAPACITY - accepted;
        std::string fill(room, 'f');
        EXPECT_EQ(TavrelCOMWriteBinary(handle, fill.data(), room), 1); // the exact rest fits
        EXPECT_EQ(TavrelCOMWriteBinary(handle, "x", 1), 0);
        EXPECT_EQ(TavrelCOMWrite(handle, "x"), 0);
        EXPECT_EQ(TavrelCOMWriteBinary(handle, nullptr, 0), 1); // nothing always fits
        EXPECT_EQ(RecordOf(handle)->transmitQueue->count.load(), QUEUE_CAPACITY);

        // Held for the rest of the test: the host keeps trying to write and
        // keeps reading what the far end sends meanwhile.
        auto start = std::chrono::steady_clock::now();
        uint32_t sent = 0, read = 0, refusals = 0;
        char line[300];
        while (ElapsedMs(start) < HOLD_MS) {
            ASSERT_TRUE(WriteFarEnd(pty, StressLine("F", sent++) + "\r\n"));
            refusals += TavrelCOMWrite(handle, "LATE\r") == 0;
            while (TavrelCOMRead(handle, line, sizeof line)) {
                EXPECT_EQ(std::string(line), StressLine("F", read));
                ++read;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(WaitUntil(
            [&] {
                while (TavrelCOMRead(handle, line, sizeof line))
                    ++read;
                return read == sent;
            },
            BOUND_MS));
        EXPECT_EQ(refusals, sent) << "a write got into a full queue";
        EXPECT_EQ(DrainFarEnd(pty, 200), "") << "held output went out";
        EXPECT_EQ(TavrelCOMGetError(handle), 0u);
        EXPECT_EQ(TavrelCOMEventWait(events, 0), 0);
        TavrelCOMMessage message;
        EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 0);

        auto closing = std::chrono::steady_clock::now();
        TavrelCOMClose(handle);
        EXPECT_LT(ElapsedMs(closing), WORKER_STOP_MS) << "the held write kept a worker";
        EXPECT_EQ(TavrelCOMEventWait(events, 0), 0) << "the close reported its own cancel";
        ASSERT_TRUE(WriteFarEnd(pty, std::string(1, XON)));
        EXPECT_EQ(DrainFarEnd(pty, 300), "") << "queued output survived the close";
        TavrelCOMEventClose(events);
        TavrelCOMTargetClose(target);
        ClosePtyPair(&pty);
    }
}

} // namespace
