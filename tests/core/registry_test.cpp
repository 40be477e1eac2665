// Handle validation and the open-port list.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_list.h"
#include "failure_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(Registry, NullHandleGetsFailureValues) {
    ExpectFailureValues(nullptr);
}

// Lookup compares handle values only, so memory that is not a port (or not
// mapped at all) is never read.
TEST(Registry, ForeignAndUnmappedHandlesGetFailureValues) {
    int local = 0;
    ExpectFailureValues(&local);
    ExpectFailureValues(reinterpret_cast<void *>(uintptr_t(0x10)));
    ExpectFailureValues(reinterpret_cast<void *>(~uintptr_t(0) - 15));
}

TEST(Registry, ClosedHandleGetsFailureValues) {
    PortInstance *port = MakeBarePort();
    void *handle = port->handle;
    ASSERT_EQ(RecordOf(handle), port);
    FreeBarePort(port);
    EXPECT_EQ(RecordOf(handle), nullptr);
    ExpectFailureValues(handle);
}

// A handle is a number handed out once, not the record's address: a record
// made in the memory of a closed one gets a new handle, and the old one stays
// dead. Neither the address nor any other pointer is a handle.
TEST(Registry, HandlesAreNeverReusedAndAreNotAddresses) {
    std::vector<void *> closed;
    for (int round = 0; round < 50; ++round) {
        PortInstance *port = MakeBarePort();
        ASSERT_NE(port, nullptr);
        void *handle = port->handle;
        EXPECT_NE(handle, static_cast<void *>(port));
        EXPECT_EQ(RecordOf(port), nullptr) << "the address passed for a handle";
        for (void *old : closed) {
            ASSERT_NE(old, handle) << "round " << round;
            EXPECT_EQ(RecordOf(old), nullptr);
            EXPECT_EQ(TavrelCOMWrite(old, "MOTOR ON\r"), 0);
        }
        EXPECT_EQ(TransmitQueueText(port), "") << "a stale handle reached the new record";
        FreeBarePort(port);
        closed.push_back(handle);
    }
}

// Calls inside a record hold it: a close waits until they have left, and
// from the moment it starts every new call and a second close find nothing.
TEST(Registry, CloseTakesThePortOutFirstAndWaitsForCallsInside) {
    PortInstance *port = MakeBarePort();
    void *handle = port->handle;
    PortInstance *inside = AcquirePort(handle); // a call that has not left yet
    ASSERT_EQ(inside, port);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        TavrelCOMClose(handle);
        closed.store(true);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RecordOf(handle) != nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ExpectFailureValues(handle); // includes a second close
    EXPECT_FALSE(closed.load()) << "the close freed the record under a call";
    EXPECT_EQ(TransmitQueueText(port), ""); // the record is still whole
    ReleasePort(inside);
    closer.join();
    EXPECT_TRUE(closed.load());
}

TEST(Registry, OpenRefusesPortNumbersAboveNine) {
    EXPECT_EQ(TavrelCOMOpen(10, nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpen(0xFFFFFFFFu, "Name", nullptr), nullptr);
}

TEST(Registry, NewestFirstAndUnlinkKeepsBothDirections) {
    PortInstance *first = MakeBarePort();
    PortInstance *second = MakeBarePort();
    PortInstance *third = MakeBarePort();
    EXPECT_EQ(NewestPort(), third);
    EXPECT_EQ(third->next, second);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->prev, second);
    EXPECT_EQ(second->prev, third);
    EXPECT_EQ(third->prev, nullptr);

    FreeBarePort(second);
    EXPECT_EQ(NewestPort(), third);
    EXPECT_EQ(third->next, first);
    EXPECT_EQ(first->prev, third);
    EXPECT_EQ(RecordOf(first->handle), first);
    EXPECT_EQ(RecordOf(third->handle), third);

    FreeBarePort(third); // the head
    EXPECT_EQ(NewestPort(), first);
    EXPECT_EQ(first->prev, nullptr);
    FreeBarePort(first);
    EXPECT_EQ(NewestPort(), nullptr);
}

} // namespace
