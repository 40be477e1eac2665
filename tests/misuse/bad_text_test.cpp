// Mistake: the host passes TavrelCOMWrite a text it cannot read, with a bad
// handle, or a text without its terminator. The handle is looked at first,
// and the text is never read past one byte more than the queue takes.
#include "TavrelCOM.h"
#include "engine/port_instance.h"
#include "misuse_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const unsigned PORT = 5;

// Memory whose last usable byte is followed by an unreadable page.
struct Fence {
    char *base = nullptr;
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t size = 0;

    explicit Fence(size_t usable) {
        size = (usable + page - 1) / page * page + page;
        void *memory =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        base = static_cast<char *>(memory);
        mprotect(base + size - page, page, PROT_NONE);
    }
    ~Fence() {
        if (base != nullptr)
            munmap(base, size);
    }
    char *Unreadable() { return base + size - page; }
    // n usable bytes that end right at the unreadable page.
    char *Last(size_t n) { return Unreadable() - n; }
};

TEST(BadText, UnreadableTextWithABadHandleIsRefusedUnread) {
    Fence fence(4096);
    ASSERT_NE(fence.base, nullptr);
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    void *closed = nullptr;
    {
        LinePort gone;
        ASSERT_TRUE(OpenLinePort(PORT + 1, &gone));
        closed = gone.handle;
        CloseLinePort(&gone);
    }
    int local = 0;
    void *handles[] = {nullptr, closed, &local, reinterpret_cast<void *>(uintptr_t(0x10))};
    const char *texts[] = {fence.Unreadable(), reinterpret_cast<const char *>(uintptr_t(0x10)),
                           "readable\r"};
    for (void *handle : handles)
        for (const char *text : texts)
            EXPECT_EQ(TavrelCOMWrite(handle, text), 0);
    EXPECT_EQ(DrainFarEnd(port.pty, 100), "");
    ExpectHeardExactly(&port, "OWN\r");
    CloseLinePort(&port);
}

// On an open port the text is measured with a bound: 4096 bytes and their
// NUL fit; 4097 bytes without a NUL in reach are refused, and the byte after
// them is never read.
TEST(BadText, TextWithoutTerminatorIsReadNoFurtherThanTheBound) {
    Fence fence(QUEUE_CAPACITY + 1);
    ASSERT_NE(fence.base, nullptr);
    LinePort port;
    ASSERT_TRUE(OpenLinePort(PORT, &port));
    char *endless = fence.Last(QUEUE_CAPACITY + 1);
    memset(endless, 'A', QUEUE_CAPACITY + 1);
    EXPECT_EQ(TavrelCOMWrite(port.handle, endless), 0);
    EXPECT_EQ(DrainFarEnd(port.pty, 100), "");

    char *fits = fence.Last(QUEUE_CAPACITY + 1);
    memset(fits, 'B', QUEUE_CAPACITY);
    fits[QUEUE_CAPACITY] = '\0';
    EXPECT_EQ(TavrelCOMWrite(port.handle, fits), 1);
    EXPECT_EQ(ReadFarEnd(port.pty, QUEUE_CAPACITY, 20000), std::string(QUEUE_CAPACITY, 'B'));
    CloseLinePort(&port);
}

} // namespace
