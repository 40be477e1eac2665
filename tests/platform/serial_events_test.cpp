// SetCommMask, WaitCommEvent and CancelIoEx on a pty: arrival reported at
// once or on the next byte, a wait seen through the event it signals,
// its ends by a new mask, a cancel, a close or a hang-up, and the refusals.
#include "case_name.h"
#include "serial_fixture.h"

#include <chrono>
#include <thread>

namespace {

// Adds a comm wait to the fixture's read and write. The mask is a member because a pending wait
// writes to it later, after the call that started it has returned.
struct SerialEventTest : SerialTest {
    OVERLAPPED waiting{};
    DWORD mask = 0xDEADu;

    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(SetLine(port, false));
        waiting.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(waiting.hEvent, nullptr);
    }
    void TearDown() override {
        // A wait still pending refers to this object's OVERLAPPED, event and mask. It is cancelled
        // and its end collected before the event is closed, so that nothing is written or
        // signalled after they are gone.
        if (waiting.Internal == STATUS_PENDING) {
            CancelIoEx(port, &waiting);
            Result(port, &waiting, TRUE);
        }
        CloseHandle(waiting.hEvent);
        SerialTest::TearDown();
    }
    CallResult Wait() {
        // A value that no wait here reports, so a mask of 0 afterwards proves that the wait wrote
        // it.
        mask = 0xDEADu;
        BOOL ok = WaitCommEvent(port, &mask, &waiting);
        // The last error is read only after a failure, because a call that succeeds need not clear
        // it.
        return CallResult{ok, ok ? ERROR_SUCCESS : GetLastError(), 0};
    }
    bool Pending(const CallResult &r) { return !r.ok && r.error == ERROR_IO_PENDING; }
};

TEST_F(SerialEventTest, MaskReadsBackAndRefusesUnknownEvents) {
    DWORD got = 0xDEADu;
    ASSERT_TRUE(GetCommMask(port, &got));
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_TXEMPTY));
    ASSERT_TRUE(GetCommMask(port, &got));
    EXPECT_EQ(got, EV_RXCHAR | EV_TXEMPTY);
    // A refused mask must change nothing: the two events set above still read back below.
    EXPECT_FALSE(SetCommMask(port, 0x80000000u));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(GetCommMask(port, &got));
    EXPECT_EQ(got, EV_RXCHAR | EV_TXEMPTY);
    EXPECT_FALSE(SetCommMask(reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFF0)), EV_RXCHAR));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SerialEventTest, RefusalsWithoutAMaskOrAnEventOrWithAWaitOutstanding) {
    // A newly opened port has the mask 0, so there is no event that could end this wait, and it is
    // refused instead of left pending.
    CallResult r = Wait();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER) << "no mask set";
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    OVERLAPPED noEvent{};
    EXPECT_FALSE(WaitCommEvent(port, &mask, &noEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // This wait stays outstanding to the end of the test, and the second one is refused because of
    // it. The fixture's teardown cancels the first; the second's event is closed here.
    ASSERT_TRUE(Pending(Wait()));
    OVERLAPPED second{};
    second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD other = 0;
    EXPECT_FALSE(WaitCommEvent(port, &other, &second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(second.hEvent);
}

TEST_F(SerialEventTest, BytesAlreadyThereCompleteTheWaitAtOnce) {
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    ASSERT_TRUE(WriteFarEnd(pty, "abc"));
    // All three bytes must be in the input queue first; otherwise the wait might start on an empty
    // line and go pending.
    ASSERT_TRUE(WaitForInput(port, 3, 5000));
    CallResult r = Wait();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(mask, DWORD(EV_RXCHAR));
    // The event is set even though the call succeeded at once, so a caller that watches only the
    // event notices it too.
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 0), WAIT_OBJECT_0);
    CallResult result = Result(port, &waiting, FALSE);
    EXPECT_TRUE(result.ok);
}

// One way for a program to learn that its wait has ended. Each has to work by itself, with no
// other call on the port to help it along.
struct Observer {
    const char *name;
    // Waits for the pending comm wait's end; true when it saw it.
    bool (*see)(HANDLE port, OVERLAPPED *waiting);
};

std::ostream &operator<<(std::ostream &out, const Observer &observer) {
    return out << observer.name;
}

const Observer OBSERVERS[] = {
    {"WaitForSingleObject",
     [](HANDLE, OVERLAPPED *w) { return WaitForSingleObject(w->hEvent, 10000) == WAIT_OBJECT_0; }},
    {"WaitForMultipleObjects",
     [](HANDLE, OVERLAPPED *w) {
         // Never set, and placed before the wait's own event, so only an answer of index 1 counts.
         HANDLE quiet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
         HANDLE objects[2] = {quiet, w->hEvent};
         DWORD got = WaitForMultipleObjects(2, objects, FALSE, 10000);
         CloseHandle(quiet);
         return got == WAIT_OBJECT_0 + 1;
     }},
    {"GetOverlappedResultWaiting",
     [](HANDLE port, OVERLAPPED *w) {
         DWORD n = 0;
         return GetOverlappedResult(port, w, &n, TRUE) != FALSE;
     }},
    {"GetOverlappedResultPolled",
     [](HANDLE port, OVERLAPPED *w) {
         CallResult r{};
         return WaitForCompletion(port, w, 10000, &r) && r.ok;
     }},
};

// The fixture is a test class already, so the parameter comes from WithParamInterface and not from
// TestWithParam.
struct ArrivalTest : SerialEventTest, ::testing::WithParamInterface<Observer> {};

// The wait stays pending on a quiet line and ends with EV_RXCHAR when a
// byte comes, whoever watches it.
TEST_P(ArrivalTest, TheNextByteEndsThePendingWait) {
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    ASSERT_TRUE(Pending(Wait()));
    // Shows that the wait is really pending on the quiet line before the byte is sent; an early
    // end would make the rest of the test meaningless.
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(Incomplete(Result(port, &waiting, FALSE)));
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        WriteFarEnd(pty, "x");
    });
    EXPECT_TRUE(GetParam().see(port, &waiting));
    farEnd.join();
    EXPECT_EQ(mask, DWORD(EV_RXCHAR));
    CallResult result = Result(port, &waiting, FALSE);
    EXPECT_TRUE(result.ok) << result.error;
    char byte = 0;
    // Reporting EV_RXCHAR takes nothing from the input. The fixture's time-outs let a read return
    // at once, so it must succeed here without going pending.
    CallResult read = StartRead(port, &byte, 1, &reading);
    EXPECT_TRUE(read.ok && read.done == 1 && byte == 'x') << "the byte was not left for the read";
}

INSTANTIATE_TEST_SUITE_P(Observers, ArrivalTest, ::testing::ValuesIn(OBSERVERS),
                         CaseName<Observer>);

// A wait for events a tty never has stays pending though bytes come.
TEST_F(SerialEventTest, BytesDoNotEndAWaitForOtherEvents) {
    ASSERT_TRUE(SetCommMask(port, EV_TXEMPTY));
    ASSERT_TRUE(Pending(Wait()));
    ASSERT_TRUE(WriteFarEnd(pty, "x"));
    // The byte is known to have arrived before the 100 ms begin, so the time-out below cannot be
    // put down to a slow pty.
    ASSERT_TRUE(WaitForInput(port, 1, 5000));
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 100), WAIT_TIMEOUT);
    EXPECT_TRUE(Incomplete(Result(port, &waiting, FALSE)));
}

// One way to end a pending wait from outside and the result it leaves. The function has no
// captures and gets the test as its argument.
struct Ending {
    const char *name;
    void (*end)(SerialEventTest *test);
    BOOL ok;     // what GetOverlappedResult then says
    DWORD error; // when not ok
};

std::ostream &operator<<(std::ostream &out, const Ending &ending) {
    return out << ending.name;
}

// A new mask ends the wait as a success with no events, a cancel ends it as aborted, and closing
// the pty ends it as a broken pipe.
const Ending ENDINGS[] = {
    {"NewMask", [](SerialEventTest *t) { SetCommMask(t->port, EV_RXCHAR); }, TRUE, 0},
    {"CancelIoExOfIt", [](SerialEventTest *t) { EXPECT_TRUE(CancelIoEx(t->port, &t->waiting)); },
     FALSE, ERROR_OPERATION_ABORTED},
    {"CancelIoExOfAll", [](SerialEventTest *t) { EXPECT_TRUE(CancelIoEx(t->port, nullptr)); },
     FALSE, ERROR_OPERATION_ABORTED},
    {"HangUp", [](SerialEventTest *t) { ClosePtyPair(&t->pty); }, FALSE, ERROR_BROKEN_PIPE},
};

struct EndingTest : SerialEventTest, ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, ThePendingWaitEndsWithoutEvents) {
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    ASSERT_TRUE(Pending(Wait()));
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Runs on its own thread so that the wait is ended while the test is blocked on the event.
        GetParam().end(this);
    });
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 10000), WAIT_OBJECT_0);
    ender.join();
    // The 0 replaces the marker that Wait put there, so even a failed wait has to write its mask.
    EXPECT_EQ(mask, 0u);
    CallResult result = Result(port, &waiting, FALSE);
    EXPECT_EQ(result.ok, GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(result.error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest, ::testing::ValuesIn(ENDINGS), CaseName<Ending>);

TEST_F(SerialEventTest, CloseEndsAPendingWaitAsAborted) {
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    ASSERT_TRUE(Pending(Wait()));
    // The handle is kept aside because port is overwritten by the second open. That open is
    // expected to fail, which leaves INVALID_HANDLE_VALUE in port, and the teardown then closes
    // nothing.
    HANDLE closing = port;
    port = OpenComPort(SERIAL_TEST_NAME); // the fixture's teardown closes this one
    ASSERT_EQ(port, INVALID_HANDLE_VALUE) << "the port is exclusive";
    ASSERT_TRUE(CloseHandle(closing));
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 10000), WAIT_OBJECT_0);
    // The status is read straight from the OVERLAPPED, since there is no open handle left to ask
    // for the result.
    EXPECT_EQ(waiting.Internal, ERROR_OPERATION_ABORTED);
    waiting.Internal = 0;
}

// A read with the total time-out pending: cancelled from another thread, it
// ends aborted at its next GetOverlappedResult and keeps the bytes it took.
TEST_F(SerialEventTest, CancelledReadKeepsWhatItTook) {
    // With 16 bytes asked for, 3 available and a total time-out of a minute, the read can neither
    // fill its buffer nor time out during the test, so it has to be cancelled.
    ASSERT_TRUE(SetTimeouts(port, 0, 0, 60000));
    char buffer[16] = {};
    ASSERT_TRUE(WriteFarEnd(pty, "abc"));
    ASSERT_TRUE(WaitForInput(port, 3, 5000));
    CallResult read = StartRead(port, buffer, sizeof buffer, &reading);
    ASSERT_FALSE(read.ok);
    ASSERT_EQ(read.error, ERROR_IO_PENDING);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(CancelIoEx(port, &reading));
    });
    CallResult result = Result(port, &reading, TRUE);
    canceller.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
    // An aborted read still reports its count, so the caller can tell how much of the buffer is
    // valid.
    EXPECT_EQ(result.done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(SerialEventTest, CancelWithNothingOutstandingFindsNothing) {
    EXPECT_FALSE(CancelIoEx(port, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    // This OVERLAPPED was never used for a transfer, so naming it finds as little as asking for
    // all of them.
    EXPECT_FALSE(CancelIoEx(port, &reading));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    ASSERT_TRUE(Pending(Wait()));
    EXPECT_FALSE(CancelIoEx(port, &reading)) << "another OVERLAPPED's transfer was cancelled";
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    // The wait under the other OVERLAPPED is still pending after the refused cancel.
    EXPECT_TRUE(Incomplete(Result(port, &waiting, FALSE)));
    EXPECT_FALSE(CancelIoEx(reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFF0)), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
