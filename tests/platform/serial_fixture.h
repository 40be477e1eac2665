// A COM port opened through the POSIX layer on the slave side of a pty, the
// test playing the far end on the master.
#ifndef TAVRELCOM_TEST_SERIAL_FIXTURE_H
#define TAVRELCOM_TEST_SERIAL_FIXTURE_H

#include "platform/platform.h"
#include "pty_pair.h"

#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>

const unsigned SERIAL_TEST_PORT = 5;
const char SERIAL_TEST_NAME[] = "\\\\.\\COM5";

// An exclusive, overlapped open as the library makes it.
HANDLE OpenComPort(const char *name);

// The outcome of one ReadFile, WriteFile or GetOverlappedResult call.
struct CallResult {
    BOOL ok;
    DWORD error; // GetLastError when !ok
    DWORD done;
};

CallResult StartRead(HANDLE port, void *buffer, DWORD size, OVERLAPPED *overlapped);
CallResult StartWrite(HANDLE port, const std::string &bytes, OVERLAPPED *overlapped);
CallResult Result(HANDLE port, OVERLAPPED *overlapped, BOOL wait);
bool Incomplete(const CallResult &result);
// A write that may go pending, carried to its end; one still pending after a
// generous wait is aborted, so the layer never keeps the bytes past the call.
CallResult WriteAll(HANDLE port, const std::string &bytes, OVERLAPPED *overlapped);

// Polls GetOverlappedResult without waiting until the transfer has ended or
// timeoutMs passed; the last answer is left in *result.
bool WaitForCompletion(HANDLE port, OVERLAPPED *overlapped, unsigned timeoutMs, CallResult *result);

// GetOverlappedResult with wait TRUE, blocked on a thread of its own.
struct Waiter {
    std::thread thread;
    std::atomic<bool> ended{false};
    CallResult result{};
};

void StartWaiter(Waiter *waiter, HANDLE port, OVERLAPPED *overlapped);
// Joins the waiter; true when it had ended within timeoutMs. One still
// blocked then is freed by aborting both directions, so that a fault fails
// the test instead of hanging it.
bool JoinWaiter(Waiter *waiter, HANDLE port, unsigned timeoutMs);

bool SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant);
// 9600 8-N-1 with XON/XOFF on output as asked, everything else as opened.
bool SetLine(HANDLE port, bool outX);
// Waits until the port's input queue holds count bytes, so that the far end's
// bytes before them have been through the line discipline.
bool WaitForInput(HANDLE port, DWORD count, unsigned timeoutMs);

long long NowMs();

struct SerialTest : ::testing::Test {
    PtyPair pty;
    HANDLE port = INVALID_HANDLE_VALUE;
    OVERLAPPED reading{};
    OVERLAPPED writing{};

    void SetUp() override;
    void TearDown() override;
};

#endif
