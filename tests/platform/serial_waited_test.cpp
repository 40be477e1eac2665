// A pending read or write whose event alone is waited on, as a driver
// completes it: bytes arriving, a read time-out, the tty taking the bytes,
// a cancel, a purge, a close or a hang-up end it and set the event, with no
// GetOverlappedResult before the wait has seen the event.
#include "case_name.h"
#include "pattern.h"
#include "serial_fixture.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

const char XON = 0x11;
const DWORD BOUND_MS = 20000;

struct Observer {
    const char *name;
    // Waits for the event and nothing that could set it; true when it saw it.
    bool (*see)(HANDLE event);
};

std::ostream &operator<<(std::ostream &out, const Observer &observer) {
    return out << observer.name;
}

const Observer OBSERVERS[] = {
    {"WaitForSingleObject",
     [](HANDLE event) { return WaitForSingleObject(event, BOUND_MS) == WAIT_OBJECT_0; }},
    {"WaitForMultipleObjectsBesideAQuietEvent",
     [](HANDLE event) {
         HANDLE quiet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
         HANDLE objects[2] = {quiet, event};
         DWORD got = WaitForMultipleObjects(2, objects, FALSE, BOUND_MS);
         CloseHandle(quiet);
         return got == WAIT_OBJECT_0 + 1;
     }},
    {"WaitForAllBesideASignalledEvent",
     [](HANDLE event) {
         HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
         HANDLE objects[2] = {event, set};
         DWORD got = WaitForMultipleObjects(2, objects, TRUE, BOUND_MS);
         CloseHandle(set);
         return got == WAIT_OBJECT_0;
     }},
};

// A thread that waits on one event as an observer does.
struct EventWaiter {
    std::thread thread;
    std::atomic<bool> ended{false};
    bool seen = false;
};

void StartEventWaiter(EventWaiter *waiter, const Observer &observer, HANDLE event) {
    waiter->thread = std::thread([=] {
        waiter->seen = observer.see(event);
        waiter->ended = true;
    });
}

bool JoinEventWaiter(EventWaiter *waiter) {
    waiter->thread.join();
    return waiter->seen;
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

struct ReadCase {
    const char *name;
    COMMTIMEOUTS timeouts;
    DWORD size;
    std::string sent;  // by the far end once the wait has begun
    std::string taken; // what the read completes with
    bool bytesEndIt;   // nothing before the bytes ends it
};

const ReadCase READ_CASES[] = {
    {"FirstByte", {MAXDWORD, MAXDWORD, 60000, 0, 0}, 16, "x", "x", true},
    {"FullBuffer", {0, 0, 0, 0, 0}, 3, "abc", "abc", true},
    {"FullBufferUnderATotalTimeOut", {0, 0, 60000, 0, 0}, 2, "ab", "ab", true},
    {"IntervalAfterTheBytes", {50, 0, 0, 0, 0}, 16, "ab", "ab", true},
    {"FirstByteTimeOut", {MAXDWORD, MAXDWORD, 100, 0, 0}, 16, "", "", false},
    {"TotalTimeOut", {0, 0, 100, 0, 0}, 16, "", "", false},
    {"TotalTimeOutByTheMultiplier", {0, 10, 0, 0, 0}, 16, "", "", false},
    {"TotalTimeOutWithPartOfTheBytes", {0, 0, 300, 0, 0}, 16, "ab", "ab", false},
};

struct WaitedTest : SerialTest, ::testing::WithParamInterface<Observer> {
    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(SetLine(port, false));
    }
};

// The read stays pending, then bytes or its time-out end it while a thread
// waits on its event alone.
TEST_P(WaitedTest, PendingReadEndsAndSetsItsEvent) {
    for (const ReadCase &c : READ_CASES) {
        SCOPED_TRACE(c.name);
        COMMTIMEOUTS timeouts = c.timeouts;
        ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
        char buffer[16] = {};
        CallResult read = StartRead(port, buffer, c.size, &reading);
        ASSERT_FALSE(read.ok);
        ASSERT_EQ(read.error, ERROR_IO_PENDING);
        EventWaiter waiter;
        StartEventWaiter(&waiter, GetParam(), reading.hEvent);
        Pause();
        if (c.bytesEndIt) {
            EXPECT_FALSE(waiter.ended.load()) << "ended before any byte came";
        }
        if (!c.sent.empty()) {
            ASSERT_TRUE(WriteFarEnd(pty, c.sent));
        }
        EXPECT_TRUE(JoinEventWaiter(&waiter)) << "the event was never set";
        EXPECT_EQ(reading.Internal, ERROR_SUCCESS);
        CallResult result = Result(port, &reading, FALSE);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(std::string(buffer, result.done), c.taken);
    }
}

// A write the tty cannot take yet, completed while a thread waits on its
// event alone: held by XOFF until XON, or more than the pty holds until the
// far end drains it.
TEST_P(WaitedTest, PendingWriteEndsOnceTheTtyTakesItsBytes) {
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "HeldByXoff" : "MoreThanThePtyHolds");
        ASSERT_TRUE(SetLine(port, held));
        if (held) {
            ASSERT_TRUE(HoldFarEnd(pty));
        }
        const std::string bytes = held ? std::string("held bytes") : PatternBytes(200000, 3);
        CallResult write = StartWrite(port, bytes, &writing);
        ASSERT_FALSE(write.ok);
        ASSERT_EQ(write.error, ERROR_IO_PENDING);
        EventWaiter waiter;
        StartEventWaiter(&waiter, GetParam(), writing.hEvent);
        Pause();
        EXPECT_FALSE(waiter.ended.load()) << "ended before the tty took the bytes";
        if (held) {
            ASSERT_TRUE(WriteFarEnd(pty, std::string(1, XON)));
        }
        std::string arrived = ReadFarEnd(pty, bytes.size(), BOUND_MS);
        EXPECT_TRUE(JoinEventWaiter(&waiter)) << "the event was never set";
        EXPECT_TRUE(arrived == bytes) << "arrived " << arrived.size() << " of " << bytes.size();
        CallResult result = Result(port, &writing, FALSE);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.done, bytes.size());
    }
}

// The issuer polls GetOverlappedResult while another thread waits on the
// event: both carry the read on, and every byte lands once, in order.
TEST_P(WaitedTest, IssuerAndWaiterCarryOneReadTogether) {
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
    const std::string bytes = PatternBytes(60000, 5);
    std::string buffer(bytes.size(), '\0');
    CallResult read = StartRead(port, &buffer[0], DWORD(buffer.size()), &reading);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    EventWaiter waiter;
    StartEventWaiter(&waiter, GetParam(), reading.hEvent);
    std::thread farEnd([&] {
        for (size_t at = 0; at < bytes.size(); at += 1000)
            WriteFarEnd(pty, bytes.substr(at, 1000));
    });
    CallResult result{};
    EXPECT_TRUE(WaitForCompletion(port, &reading, BOUND_MS, &result));
    farEnd.join();
    EXPECT_TRUE(JoinEventWaiter(&waiter));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.done, bytes.size());
    EXPECT_TRUE(buffer == bytes) << "the bytes were lost, doubled or moved";
}

INSTANTIATE_TEST_SUITE_P(Observers, WaitedTest, ::testing::ValuesIn(OBSERVERS), CaseName<Observer>);

struct Ending {
    const char *name;
    bool reading;
    void (*end)(SerialTest *test);
    DWORD error;
};

std::ostream &operator<<(std::ostream &out, const Ending &ending) {
    return out << ending.name;
}

void HangUp(SerialTest *t) {
    close(t->pty.master);
    t->pty.master = -1;
}

void Close(SerialTest *t) {
    EXPECT_TRUE(CloseHandle(t->port));
    t->port = INVALID_HANDLE_VALUE;
}

const Ending ENDINGS[] = {
    {"ReadCancelledByCancelIoEx", true,
     [](SerialTest *t) { EXPECT_TRUE(CancelIoEx(t->port, &t->reading)); }, ERROR_OPERATION_ABORTED},
    {"ReadCancelledWithAllOfTheHandles", true,
     [](SerialTest *t) { EXPECT_TRUE(CancelIoEx(t->port, nullptr)); }, ERROR_OPERATION_ABORTED},
    {"ReadPurged", true, [](SerialTest *t) { EXPECT_TRUE(PurgeComm(t->port, PURGE_RXABORT)); },
     ERROR_OPERATION_ABORTED},
    {"ReadClosed", true, Close, ERROR_OPERATION_ABORTED},
    {"ReadHungUp", true, HangUp, ERROR_BROKEN_PIPE},
    {"WriteCancelledByCancelIoEx", false,
     [](SerialTest *t) { EXPECT_TRUE(CancelIoEx(t->port, &t->writing)); }, ERROR_OPERATION_ABORTED},
    {"WriteCancelledWithAllOfTheHandles", false,
     [](SerialTest *t) { EXPECT_TRUE(CancelIoEx(t->port, nullptr)); }, ERROR_OPERATION_ABORTED},
    {"WritePurged", false, [](SerialTest *t) { EXPECT_TRUE(PurgeComm(t->port, PURGE_TXABORT)); },
     ERROR_OPERATION_ABORTED},
    {"WriteClosed", false, Close, ERROR_OPERATION_ABORTED},
    {"WriteHungUp", false, HangUp, ERROR_BROKEN_PIPE},
};

struct WaitedEndingTest : SerialTest, ::testing::WithParamInterface<Ending> {};

// A read with nothing to end it but a full buffer, or a write held by XOFF,
// ended from another thread while a thread waits on its event alone.
TEST_P(WaitedEndingTest, PendingTransferEndsAndSetsItsEvent) {
    const Ending &e = GetParam();
    ASSERT_TRUE(SetLine(port, !e.reading));
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 0));
    OVERLAPPED *overlapped = e.reading ? &reading : &writing;
    char buffer[8];
    CallResult issued{};
    if (e.reading) {
        issued = StartRead(port, buffer, sizeof buffer, overlapped);
    } else {
        ASSERT_TRUE(HoldFarEnd(pty));
        issued = StartWrite(port, "held", overlapped);
    }
    ASSERT_FALSE(issued.ok);
    ASSERT_EQ(issued.error, ERROR_IO_PENDING);
    EventWaiter waiter;
    StartEventWaiter(&waiter, OBSERVERS[0], overlapped->hEvent);
    Pause();
    EXPECT_FALSE(waiter.ended.load());
    e.end(this);
    EXPECT_TRUE(JoinEventWaiter(&waiter)) << "the event was never set";
    EXPECT_EQ(overlapped->Internal, e.error);
    EXPECT_EQ(overlapped->InternalHigh, 0u);
    if (port != INVALID_HANDLE_VALUE) {
        CallResult result = Result(port, overlapped, FALSE);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, e.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, WaitedEndingTest, ::testing::ValuesIn(ENDINGS), CaseName<Ending>);

} // namespace
