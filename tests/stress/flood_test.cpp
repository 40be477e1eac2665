// A flood of bytes without a line end, as fast as the pty takes them, then
// one line end. A line read with a buffer larger than the queue gets the
// whole queue each time it is full; a smaller buffer gets pieces of
// capacity - 1 bytes; the line end ends the last piece. Every byte reaches
// the host once, in order, into a buffer exactly capacity bytes long.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "clock.h"
#include "engine/port_instance.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned PORT = 6;
const size_t FLOOD_BYTES = 5 * QUEUE_CAPACITY + 123;
const unsigned BOUND_MS = 20000;

// Letters and digits only: no line end, no flow control byte, no NUL.
std::string Flood() {
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string flood(FLOOD_BYTES, ' ');
    for (size_t i = 0; i < flood.size(); ++i)
        flood[i] = letters[(i * 7 + i / 62) % 62];
    return flood;
}

// The deliveries the line rules give: pieces while a piece's worth (or a full
// queue) is waiting, then what is left as the last line.
std::vector<size_t> ExpectedDeliveries(unsigned capacity) {
    size_t piece = capacity - 1 < QUEUE_CAPACITY ? capacity - 1 : QUEUE_CAPACITY;
    size_t needed = capacity > QUEUE_CAPACITY ? QUEUE_CAPACITY : capacity;
    std::vector<size_t> sizes;
    size_t left = FLOOD_BYTES;
    for (; left >= needed; left -= piece)
        sizes.push_back(piece);
    if (left > 0)
        sizes.push_back(left);
    return sizes;
}

struct FloodCase {
    unsigned capacity;
};

TEST(Flood, BytesWithoutLineEndArriveWholeInPiecesOrFullQueues) {
    const FloodCase cases[] = {{5000}, {QUEUE_CAPACITY + 1}, {QUEUE_CAPACITY}, {300}, {2}};
    const std::string flood = Flood();
    for (const FloodCase &c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        PtyPair pty;
        ASSERT_TRUE(OpenPtyPair(&pty));
        MapPort(PORT, pty);
        void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        std::thread sender([&] { WriteFarEnd(pty, flood + "\r"); });

        std::vector<size_t> expected = ExpectedDeliveries(c.capacity);
        std::vector<size_t> sizes;
        std::string received;
        std::unique_ptr<char[]> out(new char[c.capacity]);
        WaitUntil(
            [&] {
                while (received.size() < flood.size() &&
                       TavrelCOMRead(handle, out.get(), c.capacity)) {
                    size_t length = strnlen(out.get(), c.capacity);
                    EXPECT_LT(length, c.capacity) << "no terminator inside the buffer";
                    sizes.push_back(length);
                    received.append(out.get(), length);
                }
                return received.size() >= flood.size();
            },
            BOUND_MS);
        sender.join();
        EXPECT_EQ(received.size(), flood.size());
        EXPECT_TRUE(received == flood) << "bytes lost, doubled or out of order";
        EXPECT_EQ(sizes, expected);
        EXPECT_EQ(TavrelCOMRead(handle, out.get(), c.capacity), 0); // the line end went too
        EXPECT_EQ(RecordOf(handle)->receiveQueue->count.load(), 0u);
        TavrelCOMClose(handle);
        ClosePtyPair(&pty);
    }
}

} // namespace
