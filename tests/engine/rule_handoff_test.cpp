// The host replaces a notification target while a worker is applying the
// received rule. The program is linked with --wrap on SetEvent: the received
// rule signals the host's event first, and there the armed worker waits,
// holding the event, until the test lets it go on (or a bound passes).
//
// A worker that finds the message target half replaced (the writer holds
// the lock with the version odd, as a preempted host thread would) waits for
// the writer on the port's lock instead of spinning, and posts to the target
// the writer put in place. A detach returns only once no worker can still
// signal the event it replaced, so the host may close that event at once.
#include "clock.h"
#include "open_port.h"
#include "thread_states.h"

#include <atomic>
#include <thread>

extern "C" BOOL __real__Z8SetEventPv(HANDLE event);

namespace {

const unsigned MESSAGE = 0x8522;
const unsigned BOUND_MS = 10000;
const unsigned HOLD_MS = 2000; // how long a held worker waits to be let go

std::atomic<HANDLE> armedEvent{nullptr}; // the received event; NULL when not armed
std::atomic<bool> workerAtRule{false};
std::atomic<bool> letGo{false};
std::atomic<bool> signalled{false}; // the armed event, once the worker let go of it

} // namespace

extern "C" BOOL __wrap__Z8SetEventPv(HANDLE event) {
    HANDLE armed = event;
    if (event == nullptr || !armedEvent.compare_exchange_strong(armed, nullptr))
        return __real__Z8SetEventPv(event);
    workerAtRule.store(true);
    WaitUntil([] { return letGo.load(); }, HOLD_MS);
    BOOL set = __real__Z8SetEventPv(event);
    signalled.store(true);
    return set;
}

namespace {

struct RuleHandoffTest : OpenPortTest {
    // Delivers a line and returns once the receive worker holds the received
    // event in its rule.
    void HoldWorkerAtRule() {
        workerAtRule.store(false);
        letGo.store(false);
        signalled.store(false);
        armedEvent.store(event);
        ASSERT_TRUE(WriteFarEnd(pty, "HELD\r"));
        ASSERT_TRUE(WaitUntil([] { return workerAtRule.load(); }, BOUND_MS));
    }
};

TEST_F(RuleHandoffTest, WorkerWaitsForAWriterHalfWayThroughAndPostsToTheNewTarget) {
    Watch(NOTIFY_RECEIVED, MESSAGE);
    void *replacement = TavrelCOMTargetCreate();
    PortInstance *record = Record();
    std::set<std::string> waitingBefore = ThreadsWaitingForALock();
    HoldWorkerAtRule();

    // The writer's first half: the lock taken, the version odd.
    EnterCriticalSection(&record->lock);
    uint32_t version = record->targetVersion.load();
    record->targetVersion.store(version + 1);
    letGo.store(true);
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

TEST_F(RuleHandoffTest, DetachReturnsOnlyOnceTheWorkerHasSignalledTheOldEvent) {
    Watch(NOTIFY_RECEIVED, MESSAGE);
    HoldWorkerAtRule();
    std::atomic<bool> signalledFirst{false};
    std::thread host([&] {
        EXPECT_EQ(TavrelCOMAttachEvent(handle, NOTIFY_RECEIVED, nullptr), 1);
        signalledFirst.store(signalled.load());
        letGo.store(true);
    });
    host.join();
    EXPECT_TRUE(signalledFirst.load())
        << "the detach returned while the worker still held the old event";
    EXPECT_TRUE(WaitUntil([] { return signalled.load(); }, BOUND_MS));
}

} // namespace
