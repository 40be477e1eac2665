// What a POSIX host attaches to a port: TavrelCOMEvent* and TavrelCOMTarget*,
// their pollable descriptors, and PostMessageA into a target.
#include "TavrelCOM.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

// The bit test matters because poll also returns 1 for an error or a hang-up, which must not count
// as readable. Nothing is read from the descriptor, so asking leaves the signal as it was; with
// the default of 0 the call never blocks.
bool Readable(int fd, int timeoutMs = 0) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

TEST(HostEventTest, ManualResetEventStaysSignalledUntilReset) {
    void *event = TavrelCOMEventCreate(1);
    ASSERT_NE(event, nullptr);
    int fd = TavrelCOMEventFd(event);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    // A wait gives 1 when the event released it and 0 when the time ran out, so a time of 0 makes
    // it a plain query.
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 0);

    ASSERT_TRUE(SetEvent(event)); // what the library does from its workers
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 1);
    // The second wait must succeed like the first: a wait takes nothing from a manual-reset event,
    // and only the reset below clears both the event and its descriptor.
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 1);
    EXPECT_TRUE(Readable(fd));

    TavrelCOMEventReset(event);
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 0);
    TavrelCOMEventClose(event);
}

TEST(HostEventTest, AutomaticResetEventIsResetByTheWaitItReleases) {
    void *event = TavrelCOMEventCreate(0);
    ASSERT_NE(event, nullptr);
    int fd = TavrelCOMEventFd(event);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_TRUE(Readable(fd)); // polling does not consume the signal
    EXPECT_TRUE(Readable(fd));
    // This wait takes the signal and has to clear the descriptor with it. Were the descriptor left
    // readable, an event loop would keep waking for an event that is no longer set.
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 1);
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 0);
    TavrelCOMEventClose(event);
}

TEST(HostEventTest, TimedWaitTimesOutAndIsReleasedFromAnotherThread) {
    void *event = TavrelCOMEventCreate(0);
    ASSERT_NE(event, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TavrelCOMEventWait(event, 120), 0);
    // One millisecond less than the 120 asked for leaves room for rounding between the wait's
    // clock and this one.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(119));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(event);
    });
    // The 20 seconds are only a ceiling; the release is expected after about 50 ms. The join comes
    // before the close so that the setter cannot meet a closed event.
    EXPECT_EQ(TavrelCOMEventWait(event, 20000), 1);
    setter.join();
    TavrelCOMEventClose(event);
}

// An event loop sleeping in poll on the descriptor wakes when the event is set.
TEST(HostEventTest, PollOnTheDescriptorWakesWhenTheEventIsSet) {
    void *event = TavrelCOMEventCreate(1);
    ASSERT_NE(event, nullptr);
    int fd = TavrelCOMEventFd(event);
    std::atomic<bool> woke{false};
    std::thread loop([&] { woke = Readable(fd, 20000); });
    // Gives the loop time to go to sleep in poll. A slow start does no harm, since a manual-reset
    // event stays readable until it is reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    SetEvent(event);
    // The loop thread polls a descriptor that belongs to the event, so it must have ended before
    // the event is closed.
    loop.join();
    EXPECT_TRUE(woke.load());
    TavrelCOMEventClose(event);
}

TEST(HostEventTest, ClosedOrForeignHandlesGiveTheFailureValues) {
    void *event = TavrelCOMEventCreate(1);
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(event, nullptr);
    ASSERT_NE(target, nullptr);
    // Events and targets are both plain void pointers, so the compiler cannot tell them apart;
    // each call has to recognise the wrong kind at run time and give its failure value.
    EXPECT_EQ(TavrelCOMEventFd(target), -1);
    EXPECT_EQ(TavrelCOMEventWait(target, 0), 0);
    TavrelCOMEventClose(target); // not an event: left alone
    EXPECT_GE(TavrelCOMTargetFd(target), 0);
    EXPECT_EQ(TavrelCOMTargetFd(event), -1);
    TavrelCOMTargetClose(event); // not a target: left alone
    EXPECT_GE(TavrelCOMEventFd(event), 0);

    TavrelCOMEventClose(event);
    // From here the calls get a handle whose event is gone. The queries give the same values as
    // for a foreign handle, and the reset and the second close have no effect.
    EXPECT_EQ(TavrelCOMEventFd(event), -1);
    EXPECT_EQ(TavrelCOMEventWait(event, 0), 0);
    TavrelCOMEventReset(event);
    TavrelCOMEventClose(event); // twice: ignored
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    TavrelCOMTargetClose(target);
    EXPECT_EQ(TavrelCOMTargetFd(target), -1);
    TavrelCOMMessage message{};
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 0);
    TavrelCOMTargetClose(target);
}

TEST(HostTargetTest, PostedMessagesArriveInOrderWithTheirParameters) {
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    int fd = TavrelCOMTargetFd(target);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));

    struct Posted {
        UINT message;
        WPARAM code;
        LPARAM extra;
    };
    // The first two rows differ only in the code, so a swap of them would show in wParam. The last
    // row has a negative extra, which must come back with its sign.
    const Posted posted[] = {{0x400, NOTIFY_RECEIVED, 0},
                             {0x400, NOTIFY_TX_EMPTY, 0},
                             {0x7FFF, NOTIFY_ERROR, 0},
                             {0x401, 0xABCD, -7}};
    // All four are posted before the first is taken, so the loop below reads from a queue that
    // really holds several messages.
    for (const Posted &p : posted)
        ASSERT_TRUE(PostMessageA(target, p.message, p.code, p.extra));
    for (const Posted &p : posted) {
        // The descriptor has to stay readable while anything is queued, not just once per wake-up:
        // true before each of the four gets and false after the last.
        EXPECT_TRUE(Readable(fd));
        TavrelCOMMessage message{};
        ASSERT_EQ(TavrelCOMTargetGet(target, 0, &message), 1);
        EXPECT_EQ(message.message, p.message);
        EXPECT_EQ(message.wParam, p.code);
        EXPECT_EQ(message.lParam, p.extra);
    }
    EXPECT_FALSE(Readable(fd));
    TavrelCOMMessage message{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TavrelCOMTargetGet(target, 100, &message), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, nullptr), 0);
    TavrelCOMTargetClose(target);
}

TEST(HostTargetTest, WaitingGetReceivesAMessagePostedFromAnotherThread) {
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessageA(target, 0x402, NOTIFY_RECEIVED, 0);
    });
    TavrelCOMMessage message{};
    // The queue is still empty when this call starts, unless the thread is slow to get here, so
    // the get normally has to sleep until the post about 50 ms later.
    EXPECT_EQ(TavrelCOMTargetGet(target, 20000, &message), 1);
    EXPECT_EQ(message.message, 0x402u);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
    poster.join();
    TavrelCOMTargetClose(target);
}

TEST(HostTargetTest, PollOnTheDescriptorWakesWhenAMessageIsPosted) {
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    int fd = TavrelCOMTargetFd(target);
    std::atomic<bool> woke{false};
    std::thread loop([&] { woke = Readable(fd, 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    PostMessageA(target, 0x403, NOTIFY_TX_EMPTY, 0);
    loop.join();
    EXPECT_TRUE(woke.load());
    TavrelCOMMessage message{};
    // Waking from poll took nothing: the message is still queued, and only this get removes it and
    // makes the descriptor unreadable again.
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 1);
    EXPECT_EQ(message.wParam, NOTIFY_TX_EMPTY);
    EXPECT_FALSE(Readable(fd));
    TavrelCOMTargetClose(target);
}

// Many posters at once: nothing lost, and each poster's messages keep their order.
TEST(HostTargetTest, ConcurrentPostersLoseNothingAndKeepTheirOwnOrder) {
    // 4 times 500 is 2000 messages, below the 10000 at which the full-queue test sees posts
    // refused, so no post should fail here even if the reader falls far behind.
    const int POSTERS = 4, EACH = 500;
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p)
        posters.emplace_back([=] {
            for (int i = 0; i < EACH; ++i)
                PostMessageA(target, UINT(0x400 + p), WPARAM(i), 0);
        });
    // The index expected next from each poster. The message number names the poster and wParam its
    // index: 0x402 with 17 comes from poster 2 and is right if next[2] is 17.
    int next[POSTERS] = {};
    for (int got = 0; got < POSTERS * EACH; ++got) {
        TavrelCOMMessage message{};
        ASSERT_EQ(TavrelCOMTargetGet(target, 20000, &message), 1);
        int p = int(message.message) - 0x400;
        // Both bounds are assertions because p indexes the array below.
        ASSERT_GE(p, 0);
        ASSERT_LT(p, POSTERS);
        EXPECT_EQ(message.wParam, unsigned(next[p]));
        // Continues from the index that came, not from the one expected, so a gap is reported
        // once: after 5, 7, 8 only the 7 fails.
        next[p] = int(message.wParam) + 1;
    }
    for (std::thread &poster : posters)
        poster.join();
    // With the posters joined nothing more can come, so a readable descriptor here would mean a
    // surplus message.
    EXPECT_FALSE(Readable(TavrelCOMTargetFd(target)));
    TavrelCOMTargetClose(target);
}

TEST(HostTargetTest, PostingToAClosedTargetFailsAsToADestroyedWindow) {
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    // Left unread on purpose, so that the target is closed with a message still in its queue.
    ASSERT_TRUE(PostMessageA(target, 0x400, NOTIFY_RECEIVED, 0));
    TavrelCOMTargetClose(target);
    // Clears the error first, so that the code checked below can only come from the refused post.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(target, 0x400, NOTIFY_RECEIVED, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Pins the number as well as the name, since callers may compare with Windows' own value.
    EXPECT_EQ(GetLastError(), 1400u);

    void *event = TavrelCOMEventCreate(1); // an event is no window either
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(event, 0x400, NOTIFY_RECEIVED, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    TavrelCOMEventClose(event);
}

// A queue nobody empties stops at Windows' quota of posted messages.
TEST(HostTargetTest, AFullQueueRefusesPostsUntilAMessageIsTaken) {
    const int QUOTA = 10000;
    void *target = TavrelCOMTargetCreate();
    ASSERT_NE(target, nullptr);
    for (int i = 0; i < QUOTA; ++i)
        ASSERT_TRUE(PostMessageA(target, 0x400, WPARAM(i), 0)) << i;
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(target, 0x400, QUOTA, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
    TavrelCOMMessage message{};
    ASSERT_EQ(TavrelCOMTargetGet(target, 0, &message), 1);
    // The oldest message, index 0, comes out first: the refused post neither pushed it out nor
    // took its place. One get frees one place, which the next post fills.
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_TRUE(PostMessageA(target, 0x400, QUOTA, 0));
    TavrelCOMTargetClose(target);
}

} // namespace
