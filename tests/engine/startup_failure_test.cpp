// A port whose second worker cannot be started: the open fails, nothing stays
// registered, and the device is released.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_list.h"
#include "platform/posix/thread_start.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
std::atomic<int> creations{0};
std::atomic<int> failingCreation{-1};
} // namespace

// Stands in for the library's CreateThread at link time.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD, LPDWORD) {
    if (creations.fetch_add(1) == failingCreation.load()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return posix::StartThread(stackSize, start, parameter);
}

namespace {

TEST(StartupFailure, FailingSecondWorkerClosesThePortOnce) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(5, pty);
    creations.store(0);
    failingCreation.store(1); // the transmit worker
    EXPECT_EQ(TavrelCOMOpen(5, nullptr, nullptr), nullptr);
    EXPECT_EQ(creations.load(), 2);
    EXPECT_EQ(NewestPort(), nullptr);

    failingCreation.store(-1);
    void *handle = TavrelCOMOpen(5, nullptr, nullptr);
    ASSERT_NE(handle, nullptr) << "the device was not released";
    EXPECT_EQ(NewestPort(), RecordOf(handle));
    ASSERT_EQ(TavrelCOMWrite(handle, "OK"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 2, 5000), "OK");
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

TEST(StartupFailure, FailingFirstWorkerAlsoFailsTheOpen) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(5, pty);
    creations.store(0);
    failingCreation.store(0);
    EXPECT_EQ(TavrelCOMOpen(5, nullptr, nullptr), nullptr);
    EXPECT_EQ(NewestPort(), nullptr);
    failingCreation.store(-1);
    void *handle = TavrelCOMOpen(5, nullptr, nullptr);
    EXPECT_NE(handle, nullptr);
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

} // namespace
