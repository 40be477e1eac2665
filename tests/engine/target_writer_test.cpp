// The receive worker that finds the message target being replaced waits for
// the writer on the port's lock instead of spinning, and posts to the target
// the writer put in place. The writer is the test, stopped half way through
// the replacement as a preempted host thread would be: it holds the lock
// with the target's version odd. The program is linked with --wrap on
// SetEvent: the received rule signals the host's event first, and there the
// worker waits until the writer is at work.
#include "clock.h"
#include "open_port.h"
#include "thread_states.h"

#include <atomic>

extern "C" BOOL __real__Z8SetEventPv(HANDLE event);

namespace {

const unsigned MESSAGE = 0x8522;
const unsigned BOUND_MS = 10000;

std::atomic<HANDLE> armedEvent{nullptr}; // the received event; NULL when not armed
std::atomic<bool> workerAtRule{false};
std::atomic<bool> writerAtWork{false};

} // namespace

extern "C" BOOL __wrap__Z8SetEventPv(HANDLE event) {
    BOOL set = __real__Z8SetEventPv(event);
    HANDLE armed = event;
    if (event != nullptr && armedEvent.compare_exchange_strong(armed, nullptr)) {
        workerAtRule.store(true);
        WaitUntil([] { return writerAtWork.load(); }, BOUND_MS);
    }
    return set;
}

namespace {

using TargetWriterTest = OpenPortTest;

TEST_F(TargetWriterTest, WorkerWaitsForAWriterHalfWayThroughAndPostsToTheNewTarget) {
    Watch(NOTIFY_RECEIVED, MESSAGE);
    void *replacement = TavrelCOMTargetCreate();
    PortInstance *record = Record();
    std::set<std::string> waitingBefore = ThreadsWaitingForALock();
    armedEvent.store(event);
    ASSERT_TRUE(WriteFarEnd(pty, "NEW TARGET\r"));
    ASSERT_TRUE(WaitUntil([] { return workerAtRule.load(); }, BOUND_MS));

    // The writer's first half: the lock taken, the version odd.
    EnterCriticalSection(&record->lock);
    uint32_t version = record->targetVersion.load();
    record->targetVersion.store(version + 1);
    writerAtWork.store(true);
    bool waited = WaitUntil([&] { return ThreadsWaitingForALock() != waitingBefore; }, BOUND_MS);
    // The second half, which a spinning worker would have kept waiting for.
    record->targetWindow.store(static_cast<HWND>(replacement));
    record->targetVersion.store(version + 2);
    LeaveCriticalSection(&record->lock);
    EXPECT_TRUE(waited) << "the worker never waited for the writer on the lock";

    TavrelCOMMessage message{};
    EXPECT_EQ(TavrelCOMTargetGet(replacement, BOUND_MS, &message), 1);
    EXPECT_EQ(message.message, MESSAGE);
    EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
    EXPECT_EQ(TavrelCOMTargetGet(target, 0, &message), 0) << "the old target heard the arrival";
    TavrelCOMClose(handle); // before the target it posts to goes
    TavrelCOMTargetClose(replacement);
}

} // namespace
