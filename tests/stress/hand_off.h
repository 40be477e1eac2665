// A turn handed from a thread stopped in an interruption to a helper thread,
// and back. Both sides block on an eventfd rather than spin: a spinning
// interrupted thread keeps its processor, and a helper the scheduler has
// queued behind it (as it does with a thread it wakes) would wait there for
// the rest of the time slice. The interrupted side's calls are all
// async-signal-safe.
#ifndef TAVRELCOM_STRESS_HAND_OFF_H
#define TAVRELCOM_STRESS_HAND_OFF_H

#include <atomic>
#include <cstdint>

struct HandOff {
    int toHelper = -1;
    int toInterrupted = -1;
    std::atomic<uint64_t> asked{0};    // the latest turn handed over
    std::atomic<uint64_t> answered{0}; // the latest turn handed back
};

bool OpenHandOff(HandOff *handOff);
void CloseHandOff(HandOff *handOff);

// Interrupted side: hands over the next turn and waits until it comes back,
// at most boundMs (the helper may need a lock the interrupted thread holds);
// false when it did not come back in time.
bool HandTurn(HandOff *handOff, int boundMs);

// Helper side: the latest turn handed over and not yet answered, 0 when none
// came within timeoutMs.
uint64_t AwaitTurn(HandOff *handOff, int timeoutMs);
void AnswerTurn(HandOff *handOff, uint64_t turn);

#endif
