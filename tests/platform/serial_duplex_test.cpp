// Both directions of one handle at once, each on its own thread as the
// library's workers run them, while a third thread queries the port.
#include "pattern.h"
#include "serial_fixture.h"

#include <vector>

namespace {

using SerialDuplexTest = SerialTest;

TEST_F(SerialDuplexTest, ReadsAndWritesOnTwoThreadsKeepEveryByteInOrder) {
    ASSERT_TRUE(SetLine(port, false));
    // A read ends after 50 ms with whatever has come, so the reader gets back to its deadline even
    // when the line falls silent.
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 50));
    const std::string outgoing = PatternBytes(150000, 3);
    const std::string incoming = PatternBytes(120000, 11);
    const long long deadline = NowMs() + 30000;
    std::atomic<bool> stop{false};

    std::string received;
    std::thread reader([&] {
        std::vector<char> buffer(4096);
        while (received.size() < incoming.size() && NowMs() < deadline) {
            // The reader uses only the reading OVERLAPPED and the writer only the writing one. Two
            // transfers in flight cannot share one, since each keeps its own state and event
            // there.
            CallResult read = StartRead(port, buffer.data(), DWORD(buffer.size()), &reading);
            if (!read.ok && read.error == ERROR_IO_PENDING)
                read = Result(port, &reading, TRUE);
            if (!read.ok)
                break;
            // A read that timed out empty has done at 0; it adds nothing and the loop goes on.
            received.append(buffer.data(), read.done);
        }
    });
    CallResult lastWrite{TRUE, 0, 0};
    std::thread writer([&] {
        for (size_t sent = 0; sent < outgoing.size() && lastWrite.ok;) {
            std::string chunk = outgoing.substr(sent, 10000);
            lastWrite = WriteAll(port, chunk, &writing);
            // Advances by what was really written, so a short write is continued from where it
            // stopped. Whole chunks of 10000 make 15 writes.
            sent += lastWrite.done;
        }
    });
    std::string arrived;
    std::thread farEnd([&] {
        // Feeds and drains by turns on one thread. Feeding all 120000 bytes first could fill the
        // pty's buffers and stall the port's writer.
        for (size_t fed = 0; fed < incoming.size() || arrived.size() < outgoing.size();) {
            if (NowMs() > deadline)
                break;
            if (fed < incoming.size()) {
                size_t piece = std::min<size_t>(3000, incoming.size() - fed);
                WriteFarEnd(pty, incoming.substr(fed, piece));
                fed += piece;
            }
            arrived += ReadFarEnd(pty, 1, 5);
        }
    });
    int queries = 0;
    std::thread querier([&] {
        while (!stop.load()) {
            COMSTAT status{};
            DWORD errors = 0;
            DCB dcb{};
            COMMTIMEOUTS timeouts{};
            // Adds 1 only when all three queries succeed.
            queries += ClearCommError(port, &errors, &status) && GetCommState(port, &dcb) &&
                       GetCommTimeouts(port, &timeouts);
        }
    });
    reader.join();
    writer.join();
    farEnd.join();
    // Set only after the transfers have ended, so the queries run alongside them throughout.
    stop = true;
    querier.join();

    EXPECT_TRUE(lastWrite.ok) << lastWrite.error;
    EXPECT_GT(queries, 0);
    EXPECT_EQ(received.size(), incoming.size());
    EXPECT_TRUE(received == incoming) << "the reader's bytes differ";
    EXPECT_EQ(arrived.size(), outgoing.size());
    EXPECT_TRUE(arrived == outgoing) << "the far end's bytes differ";
}

} // namespace
