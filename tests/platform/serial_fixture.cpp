/*
 * Runs Win32 serial calls against a pty and packs each outcome into a CallResult of success, error
 * and byte count. A transfer starts with StartRead or StartWrite; if it is pending, Result
 * collects it through the same OVERLAPPED, blocking or polled by WaitForCompletion. Buffers and
 * OVERLAPPEDs must therefore live until the transfer has ended. SerialTest supplies the open port
 * and an event for each direction.
 */
#include "serial_fixture.h"

#include "clock.h"

#include <chrono>

// The share mode of 0 makes the port exclusive, so a second open fails while this handle lives.
HANDLE OpenComPort(const char *name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

namespace {

// Has to follow its call directly, since another call in between could change the last error.
CallResult Capture(BOOL ok, DWORD done) {
    CallResult result{ok, ok ? ERROR_SUCCESS : GetLastError(), done};
    return result;
}

} // namespace

CallResult StartRead(HANDLE port, void *buffer, DWORD size, OVERLAPPED *overlapped) {
    DWORD done = 0xDEADu;
    BOOL ok = ReadFile(port, buffer, size, &done, overlapped);
    return Capture(ok, done);
}

CallResult StartWrite(HANDLE port, const std::string &bytes, OVERLAPPED *overlapped) {
    DWORD done = 0xDEADu;
    BOOL ok = WriteFile(port, bytes.data(), DWORD(bytes.size()), &done, overlapped);
    return Capture(ok, done);
}

CallResult Result(HANDLE port, OVERLAPPED *overlapped, BOOL wait) {
    DWORD done = 0xDEADu;
    BOOL ok = GetOverlappedResult(port, overlapped, &done, wait);
    return Capture(ok, done);
}

bool Incomplete(const CallResult &result) {
    return !result.ok && result.error == ERROR_IO_INCOMPLETE;
}

// Each poll overwrites the result, so after a time-out it still holds ERROR_IO_INCOMPLETE.
bool WaitForCompletion(HANDLE port, OVERLAPPED *overlapped, unsigned timeoutMs,
                       CallResult *result) {
    return WaitUntil(
        [&] {
            *result = Result(port, overlapped, FALSE);
            return !Incomplete(*result);
        },
        timeoutMs);
}

CallResult WriteAll(HANDLE port, const std::string &bytes, OVERLAPPED *overlapped) {
    CallResult result = StartWrite(port, bytes, overlapped);
    if (!result.ok && result.error == ERROR_IO_PENDING &&
        !WaitForCompletion(port, overlapped, 20000, &result)) {
        // Never leave the layer holding the caller's bytes.
        PurgeComm(port, PURGE_TXABORT);
        // Collects the aborted write but does not keep its outcome: the caller gets the time-out's
        // ERROR_IO_INCOMPLETE.
        Result(port, overlapped, FALSE);
    }
    return result;
}

void StartWaiter(Waiter *waiter, HANDLE port, OVERLAPPED *overlapped) {
    waiter->thread = std::thread([=] {
        waiter->result = Result(port, overlapped, TRUE);
        // Set last, so whoever sees it true can read the result.
        waiter->ended = true;
    });
}

bool JoinWaiter(Waiter *waiter, HANDLE port, unsigned timeoutMs) {
    bool ended = WaitUntil([&] { return waiter->ended.load(); }, timeoutMs);
    // Aborts the transfer so that the blocked thread returns; without this the join could hang.
    // The false returned tells that it was needed.
    if (!ended)
        PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT);
    waiter->thread.join();
    return ended;
}

bool SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS timeouts{interval, multiplier, constant, 0, 0};
    return SetCommTimeouts(port, &timeouts) != FALSE;
}

bool SetLine(HANDLE port, bool outX) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the port's present settings, so the fields not named below keep their values.
    if (!GetCommState(port, &dcb))
        return false;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = outX ? 1 : 0;
    dcb.fInX = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return SetCommState(port, &dcb) != FALSE;
}

bool WaitForInput(HANDLE port, DWORD count, unsigned timeoutMs) {
    return WaitUntil(
        [&] {
            COMSTAT status{};
            DWORD errors = 0;
            // Waits for exactly this count; if more bytes are queued, it runs into the time-out.
            return ClearCommError(port, &errors, &status) && status.cbInQue == count;
        },
        timeoutMs);
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SerialTest::SetUp() {
    ASSERT_TRUE(OpenPtyPair(&pty));
    // The port has to be mapped to the pty before it is opened by name.
    MapPort(SERIAL_TEST_PORT, pty);
    port = OpenComPort(SERIAL_TEST_NAME);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    // These values make a read return at once with whatever is there, even nothing. Tests that
    // need a pending read set others.
    ASSERT_TRUE(SetTimeouts(port, MAXDWORD, 0, 0));
    reading.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writing.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(reading.hEvent, nullptr);
    ASSERT_NE(writing.hEvent, nullptr);
}

void SerialTest::TearDown() {
    // The port goes first, while the events that its outstanding transfers may signal still exist.
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
    if (reading.hEvent != nullptr)
        CloseHandle(reading.hEvent);
    if (writing.hEvent != nullptr)
        CloseHandle(writing.hEvent);
    ClosePtyPair(&pty);
}
