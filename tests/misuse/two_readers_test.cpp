// Mistake: two host threads read one port while the instrument sends. The
// readers may split the data between them, but every byte is taken once,
// whole lines stay whole, and nothing crashes or runs off the queue.
#include "TavrelCOM.h"
#include "misuse_port.h"
#include "pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned PORT = 5;
const unsigned LINES = 3000; // about 30 KiB: the queue fills and empties many times
const size_t BYTES = 40000;
const unsigned BOUND_MS = 30000;

std::string NumberedLine(unsigned n) {
    char line[16];
    snprintf(line, sizeof line, "L%06u\r", n);
    return line;
}

struct Readers {
    std::atomic<bool> stop{false};
    std::atomic<size_t> taken{0}; // lines or bytes, over both readers
    std::vector<std::string> pieces[2];
};

// Reads until told to stop; each reader keeps what it got, piece by piece.
void ReadLines(void *handle, Readers *readers, int which) {
    char line[64];
    while (!readers->stop.load()) {
        if (TavrelCOMRead(handle, line, sizeof line) == 1) {
            readers->pieces[which].push_back(line);
            readers->taken.fetch_add(1);
        } else {
            std::this_thread::yield();
        }
    }
}

void ReadBlocks(void *handle, Readers *readers, int which, unsigned capacity) {
    std::vector<unsigned char> block(capacity);
    while (!readers->stop.load()) {
        unsigned got = TavrelCOMReadBinary(handle, block.data(), capacity);
        if (got != 0) {
            readers->pieces[which].emplace_back(reinterpret_cast<char *>(block.data()), got);
            readers->taken.fetch_add(got);
        } else {
            std::this_thread::yield();
        }
    }
}

bool WaitForTaken(Readers *readers, size_t want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (readers->taken.load() < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return readers->taken.load() == want;
}

TEST(TwoReaders, LineReadersTakeEveryLineOnceAndWhole) {
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    Readers readers;
    std::thread first(ReadLines, port.handle, &readers, 0);
    std::thread second(ReadLines, port.handle, &readers, 1);
    std::string all;
    for (unsigned n = 0; n < LINES; ++n)
        all += NumberedLine(n);
    EXPECT_TRUE(WriteFarEnd(port.pty, all));
    EXPECT_TRUE(WaitForTaken(&readers, LINES)) << readers.taken.load() << " lines taken";
    readers.stop.store(true);
    first.join();
    second.join();

    std::map<std::string, int> seen;
    for (const auto &pieces : readers.pieces)
        for (const std::string &line : pieces)
            ++seen[line];
    EXPECT_EQ(seen.size(), size_t(LINES));
    for (unsigned n = 0; n < LINES; ++n) {
        std::string want = NumberedLine(n);
        want.pop_back();
        ASSERT_EQ(seen[want], 1) << want;
    }
    EXPECT_EQ(TavrelCOMGetError(port.handle), 0u);
    CloseLinePort(&port);
}

// Raw blocks: every piece is a run of the stream as sent, and the pieces of
// both readers hold each byte of the stream once.
TEST(TwoReaders, BlockReadersSplitTheStreamWithoutLossOrCorruption) {
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    ASSERT_EQ(TavrelCOMSetParam(port.handle, 9600, FLOW_NONE), 1); // every byte value passes
    Readers readers;
    std::thread first(ReadBlocks, port.handle, &readers, 0, 7);
    std::thread second(ReadBlocks, port.handle, &readers, 1, 4096);
    const std::string stream = PatternBytes(BYTES, 11);
    EXPECT_TRUE(WriteFarEnd(port.pty, stream));
    EXPECT_TRUE(WaitForTaken(&readers, BYTES)) << readers.taken.load() << " bytes taken";
    readers.stop.store(true);
    first.join();
    second.join();

    size_t counts[256] = {};
    for (const auto &pieces : readers.pieces)
        for (const std::string &piece : pieces) {
            // Byte i of the stream is (i * 7 + 11) & 0xFF: within a piece each
            // byte is 7 more than the one before.
            for (size_t i = 1; i < piece.size(); ++i)
                ASSERT_EQ((unsigned char)(piece[i] - piece[i - 1]), 7u) << "a torn piece";
            for (unsigned char c : piece)
                ++counts[c];
        }
    size_t want[256] = {};
    for (unsigned char c : stream)
        ++want[c];
    for (int c = 0; c < 256; ++c)
        ASSERT_EQ(counts[c], want[c]) << "byte value " << c;
    EXPECT_EQ(TavrelCOMGetError(port.handle), 0u);
    CloseLinePort(&port);
}

} // namespace
