// Mistake: host threads keep calling on a port while another thread closes
// it. Each call either runs on the whole port or gets the failure value; the
// close frees nothing a call is still using (the sanitizer builds watch).
#include "TavrelCOM.h"
#include "clock.h"
#include "misuse_port.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const unsigned PORT = 5;
const unsigned ROUNDS = 12;
const unsigned CALLERS = 4;
const unsigned CALLS_BEFORE_CLOSE = 200;

// Every call of the interface, checked against the values it may give on a
// working port or after the close; true once the handle was seen dead.
bool CallEverything(void *handle, void *event, unsigned turn) {
    char line[32];
    unsigned char block[32];
    int wrote = TavrelCOMWrite(handle, "TEXT\r");
    EXPECT_TRUE(wrote == 0 || wrote == 1);
    int read = TavrelCOMRead(handle, line, sizeof line);
    EXPECT_TRUE(read == 1 || line[0] == '\0');
    EXPECT_LE(TavrelCOMReadBinary(handle, block, sizeof block), sizeof block);
    int attached = TavrelCOMAttachEvent(handle, turn % 8, event);
    EXPECT_TRUE(attached == 0 || attached == 1);
    int messaged = TavrelCOMAttachMsg(handle, nullptr, 0, 0);
    EXPECT_TRUE(messaged == 0 || messaged == 1);
    if (turn % 16 == 0)
        TavrelCOMAbort(handle);
    if (turn % 32 == 0)
        TavrelCOMSetParam(handle, 9600, FLOW_XONXOFF);
    unsigned error = TavrelCOMGetError(handle);
    EXPECT_TRUE(error == 0 || error == ERROR_OPERATION_ABORTED || error == 6u) << error;
    return error == 6u;
}

void Caller(void *handle, void *event, std::atomic<unsigned> *calls) {
    for (unsigned turn = 0;; ++turn) {
        bool dead = CallEverything(handle, event, turn);
        calls->fetch_add(1);
        if (dead)
            return;
    }
}

TEST(CloseRace, CallsRacingTheCloseGetWholePortOrFailureValues) {
    void *event = TavrelCOMEventCreate(1);
    for (unsigned round = 0; round < ROUNDS; ++round) {
        LinePort port;
        ASSERT_TRUE(OpenLinePort(PORT, &port)) << "round " << round;
        std::atomic<unsigned> calls{0};
        std::vector<std::thread> callers;
        for (unsigned i = 0; i < CALLERS; ++i)
            callers.emplace_back(Caller, port.handle, event, &calls);
        ASSERT_TRUE(WaitUntil([&] { return calls.load() >= CALLS_BEFORE_CLOSE; }, 20000));
        TavrelCOMClose(port.handle); // the callers are still calling
        for (std::thread &caller : callers)
            caller.join(); // each has seen the handle dead
        ExpectFailureValues(port.handle);
        void *dead = port.handle;
        port.handle = nullptr;
        CloseLinePort(&port);
        EXPECT_EQ(TavrelCOMGetError(dead), 6u);
    }
    TavrelCOMEventClose(event);
}

} // namespace
