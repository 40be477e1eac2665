// Handle validation and the open-port list.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/port_list.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every call with a handle the list does not hold answers its failure value
// and touches nothing.
void ExpectFailureValues(void *handle) {
    char line[8];
    memset(line, 'X', sizeof line);
    EXPECT_EQ(TavrelCOMRead(handle, line, sizeof line), 0);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(line[1], 'X');
    unsigned char block[8];
    EXPECT_EQ(TavrelCOMReadBinary(handle, block, sizeof block), 0u);
    EXPECT_EQ(TavrelCOMWrite(handle, "A"), 0);
    EXPECT_EQ(TavrelCOMWriteBinary(handle, "A", 1), 0);
    EXPECT_EQ(TavrelCOMAttachEvent(handle, 7, nullptr), 0);
    EXPECT_EQ(TavrelCOMAttachMsg(handle, nullptr, 1, 7), 0);
    EXPECT_EQ(TavrelCOMSetParam(handle, 9600, FLOW_NONE), 0);
    EXPECT_EQ(TavrelCOMGetError(handle), 6u);
    TavrelCOMAbort(handle);
    TavrelCOMClose(handle);
}

TEST(Registry, NullHandleGetsFailureValues) {
    ExpectFailureValues(nullptr);
}

// Lookup compares addresses only, so memory that is not a port (or not
// mapped at all) is never read.
TEST(Registry, ForeignAndUnmappedHandlesGetFailureValues) {
    int local = 0;
    ExpectFailureValues(&local);
    ExpectFailureValues(reinterpret_cast<void *>(uintptr_t(0x10)));
    ExpectFailureValues(reinterpret_cast<void *>(~uintptr_t(0) - 15));
}

TEST(Registry, ClosedHandleGetsFailureValues) {
    PortInstance *port = MakeBarePort();
    ASSERT_EQ(LookupPort(port), port);
    FreeBarePort(port);
    EXPECT_EQ(LookupPort(port), nullptr);
    ExpectFailureValues(port);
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
    EXPECT_EQ(LookupPort(first), first);
    EXPECT_EQ(LookupPort(third), third);

    FreeBarePort(third); // the head
    EXPECT_EQ(NewestPort(), first);
    EXPECT_EQ(first->prev, nullptr);
    FreeBarePort(first);
    EXPECT_EQ(NewestPort(), nullptr);
}

} // namespace
