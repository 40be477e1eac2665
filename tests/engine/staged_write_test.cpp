// A close that comes while the transmit worker is issuing its write: the
// purge finds nothing pending yet, and the write, once issued, must not keep
// the close waiting for the worker's bound. The program is linked with
// --wrap=WriteFile, so every write the library issues passes through here and
// one can be held up on its way to the device.
#include "clock.h"
#include "open_port.h"

#include <atomic>
#include <chrono>

// The library's WriteFile is a C++ function: the wrapped names are mangled.
extern "C" BOOL __real__Z9WriteFilePvPKvjPjP10OVERLAPPED(HANDLE, LPCVOID, DWORD, LPDWORD,
                                                         LPOVERLAPPED);

namespace {
std::atomic<bool> holdNextWrite{false};
std::atomic<bool> writeHeld{false};
} // namespace

extern "C" BOOL __wrap__Z9WriteFilePvPKvjPjP10OVERLAPPED(HANDLE file, LPCVOID buffer, DWORD size,
                                                         LPDWORD done, LPOVERLAPPED overlapped) {
    if (holdNextWrite.exchange(false)) {
        writeHeld.store(true);
        Sleep(500); // the close runs now
    }
    return __real__Z9WriteFilePvPKvjPjP10OVERLAPPED(file, buffer, size, done, overlapped);
}

namespace {

using StagedWriteTest = OpenPortTest;

TEST_F(StagedWriteTest, CloseDuringTheIssueOfAHeldWriteIsPrompt) {
    ASSERT_TRUE(HoldFarEnd(pty)); // the write, once issued, stays held
    holdNextWrite.store(true);
    ASSERT_EQ(TavrelCOMWrite(handle, "STALE"), 1);
    ASSERT_TRUE(WaitUntil([] { return writeHeld.load(); }, 5000));
    auto start = std::chrono::steady_clock::now();
    TavrelCOMClose(handle);
    handle = nullptr;
    long long elapsed = ElapsedMs(start);
    // Without the worker's own check the close runs into the 2000 ms bound
    // and terminates the worker.
    EXPECT_LT(elapsed, 1500);
    ASSERT_TRUE(WriteFarEnd(pty, "\x11"));
    EXPECT_EQ(DrainFarEnd(pty, 300), "");
}

} // namespace
