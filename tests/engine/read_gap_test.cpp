// A line that reaches the port just as a host read or an input discard
// leaves the port's lock is either taken by that read or announced by the
// next received message. The program is linked with --wrap on
// LeaveCriticalSection and on ApplyReceivedRule: the armed call, the moment
// it has left the lock, has the far end deliver a line and goes on only once
// the receive worker has queued it and applied the received rule.
#include "case_name.h"
#include "clock.h"
#include "open_port.h"

#include <atomic>
#include <cstddef>

// The wrapped names are C++ functions: mangled.
extern "C" void __real__Z20LeaveCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION *section);
extern "C" void __real__Z17ApplyReceivedRuleP12PortInstance(PortInstance *instance);

namespace {

const unsigned MESSAGE = 0x8411;
const unsigned BOUND_MS = 10000;

struct Gap {
    std::atomic<CRITICAL_SECTION *> lock{nullptr}; // the armed port's lock; NULL when not armed
    const PtyPair *pty = nullptr;
    std::string line;
    // The queue's count after the latest received rule, and how many rules ran.
    std::atomic<uint32_t> countAtRule{0};
    std::atomic<unsigned> rules{0};
    std::atomic<bool> delivered{false};
};

Gap gap;
thread_local bool reading = false; // the test thread, while it makes the armed read

void DeliverInTheGap(PortInstance *instance) {
    uint32_t base = instance->receiveQueue->count.load();
    bool written = WriteFarEnd(*gap.pty, gap.line);
    gap.delivered.store(
        written &&
        WaitUntil([&] { return gap.countAtRule.load() >= base + gap.line.size(); }, BOUND_MS));
}

} // namespace

extern "C" void __wrap__Z20LeaveCriticalSectionP16CRITICAL_SECTION(CRITICAL_SECTION *section) {
    __real__Z20LeaveCriticalSectionP16CRITICAL_SECTION(section);
    if (!reading || section != gap.lock.load())
        return;
    gap.lock.store(nullptr);
    PortInstance *instance = reinterpret_cast<PortInstance *>(reinterpret_cast<char *>(section) -
                                                              offsetof(PortInstance, lock));
    DeliverInTheGap(instance);
}

extern "C" void __wrap__Z17ApplyReceivedRuleP12PortInstance(PortInstance *instance) {
    __real__Z17ApplyReceivedRuleP12PortInstance(instance);
    gap.countAtRule.store(instance->receiveQueue->count.load());
    gap.rules.fetch_add(1);
}

namespace {

enum class HostStep {
    Lines,   // TavrelCOMRead until it gives 0
    Block,   // one TavrelCOMReadBinary
    Discard, // TavrelCOMDiscardInput, then block reads
};

struct ReadGapCase {
    const char *name;
    HostStep step;
    const char *expected;
};

// Each step ends with the host allowed to wait for the next message: the line
// read found no complete line, the block read emptied the queue, the discard
// threw everything away.
const ReadGapCase READ_GAP_CASES[] = {
    {"LineRead", HostStep::Lines, "abcdef"},
    {"BlockRead", HostStep::Block, "abcdef\r"},
    {"Discard", HostStep::Discard, "def\r"},
};

class ReadGapTest : public OpenPortTest, public ::testing::WithParamInterface<ReadGapCase> {
  protected:
    // What a host that follows the rules takes before it waits for a message.
    std::string Read(HostStep step) {
        std::string taken;
        if (step == HostStep::Discard) {
            EXPECT_EQ(TavrelCOMDiscardInput(handle), 1);
        } else if (step == HostStep::Lines) {
            char line[64];
            while (TavrelCOMRead(handle, line, sizeof line) == 1)
                taken += line;
        } else {
            unsigned char block[64];
            unsigned n = TavrelCOMReadBinary(handle, block, sizeof block);
            EXPECT_LT(n, sizeof block) << "the queue was not emptied";
            taken.assign(reinterpret_cast<char *>(block), n);
        }
        return taken;
    }
};

TEST_P(ReadGapTest, LineArrivingAsTheReadLeavesTheLockIsTakenOrAnnounced) {
    const ReadGapCase &c = GetParam();
    Watch(NOTIFY_RECEIVED, MESSAGE);
    TavrelCOMMessage message{};
    ASSERT_TRUE(WriteFarEnd(pty, "abc"));
    ASSERT_EQ(TavrelCOMTargetGet(target, BOUND_MS, &message), 1);
    ASSERT_EQ(message.wParam, NOTIFY_RECEIVED);

    gap.pty = &pty;
    gap.line = "def\r";
    gap.delivered.store(false);
    gap.lock.store(&Record()->lock);
    reading = true;
    std::string taken = Read(c.step);
    reading = false;
    ASSERT_EQ(gap.lock.load(), nullptr) << "the read never left the port's lock";
    gap.lock.store(nullptr);
    ASSERT_TRUE(gap.delivered.load()) << "the worker did not queue the line within the read";

    if (taken != c.expected) {
        ASSERT_EQ(TavrelCOMTargetGet(target, BOUND_MS, &message), 1)
            << "the line that came as the host left the lock was neither taken (the host got \""
            << taken << "\") nor announced";
        EXPECT_EQ(message.wParam, NOTIFY_RECEIVED);
        taken += Read(c.step == HostStep::Lines ? HostStep::Lines : HostStep::Block);
    }
    EXPECT_EQ(taken, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadGapTest, ::testing::ValuesIn(READ_GAP_CASES),
                         CaseName<ReadGapCase>);

} // namespace
