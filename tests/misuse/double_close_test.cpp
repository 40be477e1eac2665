// Mistake: the host closes a port twice, one close after the other or from
// two threads at once. The port is closed once, its device released once,
// and a port opened in between is not touched by the second close.
#include "TavrelCOM.h"
#include "misuse_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const unsigned PORT = 5;
const unsigned OTHER_PORT = 6;
const unsigned ROUNDS = 10;

TEST(DoubleClose, SecondCloseDoesNothingEvenWithANewPortOpen) {
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    void *closed = port.handle;
    TavrelCOMClose(closed);
    TavrelCOMClose(closed);
    LinePort other;
    ASSERT_TRUE(OpenLinePort(OTHER_PORT, &other));
    TavrelCOMClose(closed); // the new port may sit in the old one's memory
    ExpectHeardExactly(&other, "STILL OPEN\r");
    EXPECT_EQ(TavrelCOMGetError(other.handle), 0u);
    // The first port's device was released: it opens again.
    port.handle = TavrelCOMOpen(PORT, nullptr, nullptr);
    ASSERT_NE(port.handle, nullptr);
    ExpectHeardExactly(&port, "AGAIN\r");
    CloseLinePort(&port);
    CloseLinePort(&other);
}

TEST(DoubleClose, TwoThreadsClosingAtOnceCloseOnce) {
    LinePort port;
    ASSERT_TRUE(OpenPtyPair(&port.pty));
    MapPort(PORT, port.pty);
    for (unsigned round = 0; round < ROUNDS; ++round) {
        void *handle = TavrelCOMOpen(PORT, nullptr, nullptr);
        ASSERT_NE(handle, nullptr) << "round " << round << ": the device was not released";
        port.handle = handle;
        ExpectHeardExactly(&port, "ROUND\r");
        std::atomic<int> ready{0};
        auto close = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            TavrelCOMClose(handle);
        };
        std::thread first(close), second(close);
        first.join();
        second.join();
        ExpectFailureValues(handle);
    }
    port.handle = nullptr;
    CloseLinePort(&port);
}

} // namespace
