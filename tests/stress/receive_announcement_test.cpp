// A host driven by the receive message reads until a read finds nothing more
// to take, then waits for the next message. A line that arrives while that
// last read is under way must either be taken by it or be announced;
// otherwise it waits in the queue, unannounced, until something else arrives.
//
// The host thread is interrupted by a timer signal every few microseconds, at
// whatever instruction it is on, as a preemption would; only during such an
// interruption does a line arrive, delivered the way the receive worker
// delivers it, by a far end the interruption hands its turn to and waits
// for. The port is a bare record, so nothing else adds bytes.
#include "TavrelCOM.h"
#include "bare_port.h"
#include "engine/notify.h"
#include "engine/transfer_queue.h"
#include "hand_off.h"
#include "interrupter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <thread>

namespace {

const unsigned RUN_MS = 2000;
// A loaded machine leaves the far end few chances: the run then goes on until
// it has delivered enough lines, up to this bound.
const unsigned LONGEST_RUN_MS = 20000;
const uint32_t ENOUGH_DELIVERIES = 1000;
// Interruptions are some microseconds apart, but a machine where taking one
// costs more than that would leave the host no time to run between two: the
// spacing grows until the host takes a step every few interruptions.
const long SHORTEST_SPACING_NS = 5000;
const long LONGEST_SPACING_NS = 2000000;
const unsigned INTERRUPTIONS_PER_STEP = 8;
// The far end may be held up by a lock the host holds (the message target's,
// the handle table's): the host goes on after this and lets it go.
const int LONGEST_INTERRUPT_MS = 2;
const int STOP_LOOK_MS = 10; // how often a far end without turns looks for the stop
// A line queued this long without a message is not going to be announced.
const unsigned SILENCE_MS = 200;
const unsigned MESSAGE = 0x410;
const unsigned ENOUGH_LOSSES = 3;

HandOff handOff;
std::atomic<long long> interruptUntilNs{0};
std::atomic<uint64_t> hostSteps{0}; // the host's loop rounds and read calls
std::atomic<long> spacingNs{SHORTEST_SPACING_NS};
// Between a line's arrival and the end of its announcement: a loaded machine
// may hold the far end up there for any time, and that is no lost message.
std::atomic<bool> delivering{false};

long long NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Doubled when the host took no step in the last few interruptions, brought
// down while it takes several between two.
void AdjustSpacing() {
    static uint64_t stepsSeen = 0;
    static unsigned withoutStep = 0;
    uint64_t steps = hostSteps.load();
    long spacing = spacingNs.load();
    if (steps != stepsSeen) {
        withoutStep = 0;
        if (steps - stepsSeen > 2 && spacing > SHORTEST_SPACING_NS)
            spacingNs.store(spacing - spacing / 4);
    } else if (++withoutStep == INTERRUPTIONS_PER_STEP) {
        withoutStep = 0;
        if (spacing < LONGEST_SPACING_NS)
            spacingNs.store(spacing * 2);
    }
    stepsSeen = steps;
}

// The host stands still here while the far end has its turn. The next
// interruption is set at a varying distance, so that they fall all over the
// host's loop, and only on the way out, so that the host always runs on
// between two.
void PauseForTheFarEnd() {
    static uint32_t jitter = 1;
    HandTurn(&handOff, LONGEST_INTERRUPT_MS);
    AdjustSpacing();
    jitter = jitter * 1103515245u + 12345u;
    long spacing = spacingNs.load();
    if (NowNs() < interruptUntilNs.load())
        InterruptAfter(spacing / 5 + long(jitter >> 8) % spacing);
}

// The port's lock, if the interrupted host does not hold it: waiting for it
// would only wait for the end of the pause, and the line would arrive after
// it, not at the point the host was stopped. A critical section is
// recursive, so the delivery takes it once more inside.
bool TryPortLock(PortInstance *port) {
    return pthread_mutex_trylock(&port->lock.mutex) == 0;
}

// In each of the host's interruptions: a line, if the queue is empty, the way
// the receive worker delivers it.
void RunFarEnd(PortInstance *port, const std::atomic<bool> *stop,
               std::atomic<uint32_t> *delivered) {
    while (!stop->load()) {
        uint64_t turn = AwaitTurn(&handOff, STOP_LOOK_MS);
        if (turn == 0)
            continue;
        if (port->receiveQueue->count.load() == 0 && TryPortLock(port)) {
            delivering.store(true);
            FeedReceived(port, "L" + std::to_string(delivered->load()) + "\r");
            LeaveCriticalSection(&port->lock);
            ApplyReceivedRule(port);
            delivered->fetch_add(1);
            delivering.store(false);
        }
        AnswerTurn(&handOff, turn);
    }
}

bool HasCompleteLine(PortInstance *port) {
    TransferQueue *queue = port->receiveQueue;
    uint32_t count = queue->count.load();
    for (uint32_t i = 0; i < count; ++i)
        if (queue->data[i] == '\r')
            return true;
    return false;
}

// Everything there is, by lines or by blocks; returns the lines taken.
uint32_t ReadAll(PortInstance *port, bool byLines) {
    uint32_t lines = 0;
    if (byLines) {
        char line[64];
        while (TavrelCOMRead(port->handle, line, sizeof line) == 1) {
            ++lines;
            hostSteps.fetch_add(1);
        }
        return lines;
    }
    unsigned char block[64];
    while (unsigned got = TavrelCOMReadBinary(port->handle, block, sizeof block)) {
        hostSteps.fetch_add(1);
        for (unsigned i = 0; i < got; ++i)
            lines += block[i] == '\r';
    }
    return lines;
}

struct HostResult {
    uint32_t taken = 0;
    uint32_t unannounced = 0;
};

void RunHost(PortInstance *port, void *target, bool byLines, const std::atomic<uint32_t> *delivered,
             HostResult *result) {
    interruptUntilNs.store(NowNs() + LONGEST_RUN_MS * 1000000LL);
    ASSERT_TRUE(StartInterrupter(PauseForTheFarEnd));
    InterruptAfter(SHORTEST_SPACING_NS);

    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::milliseconds(RUN_MS);
    auto last = start + std::chrono::milliseconds(LONGEST_RUN_MS);
    auto quietSince = start;
    auto running = [&] {
        auto now = std::chrono::steady_clock::now();
        return now < last && (now < end || delivered->load() < ENOUGH_DELIVERIES);
    };
    while (running() && result->unannounced < ENOUGH_LOSSES) {
        hostSteps.fetch_add(1);
        TavrelCOMMessage message;
        auto now = std::chrono::steady_clock::now();
        if (TavrelCOMTargetGet(target, 0, &message)) {
            result->taken += ReadAll(port, byLines);
            quietSince = now;
        } else if (!HasCompleteLine(port) || delivering.load()) {
            quietSince = now;
        } else if (now - quietSince > std::chrono::milliseconds(SILENCE_MS)) {
            ++result->unannounced; // taken anyway, so the run goes on
            result->taken += ReadAll(port, byLines);
            quietSince = now;
        }
    }
    interruptUntilNs.store(0);
    StopInterrupter();
}

struct HostCase {
    const char *label;
    bool byLines;
};

TEST(ReceiveAnnouncement, ArrivalDuringTheLastReadIsTakenOrAnnounced) {
    const HostCase cases[] = {
        {"lines until a read finds no complete line", true},
        {"blocks until a read finds the queue empty", false},
    };
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.label);
        PortInstance *port = MakeBarePort();
        void *target = TavrelCOMTargetCreate();
        TavrelCOMAttachMsg(port->handle, target, MESSAGE, NOTIFY_RECEIVED);
        ASSERT_TRUE(OpenHandOff(&handOff));
        spacingNs.store(SHORTEST_SPACING_NS);
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> delivered{0};
        std::thread farEnd(RunFarEnd, port, &stop, &delivered);
        HostResult result;
        std::thread host(RunHost, port, target, c.byLines, &delivered, &result);
        host.join();
        stop.store(true);
        farEnd.join();
        result.taken += ReadAll(port, c.byLines);

        EXPECT_GT(delivered.load(), 100u) << "the far end hardly ever got to deliver";
        EXPECT_EQ(result.taken, delivered.load());
        EXPECT_EQ(result.unannounced, 0u)
            << "lines left queued with the message re-armed and nothing posted, of "
            << delivered.load();
        TavrelCOMAttachMsg(port->handle, nullptr, 0, 0);
        TavrelCOMTargetClose(target);
        FreeBarePort(port);
        CloseHandOff(&handOff);
    }
}

} // namespace
