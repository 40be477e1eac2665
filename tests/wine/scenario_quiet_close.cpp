// Opening and closing a port whose instrument never says a word. The
// receive worker waits for arrival there (under Wine its read stays pending
// until a byte comes), so each close must wake it and let it end its own
// read: a worker terminated after the close's bound would leave its event
// handle and its stack behind on every cycle.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

#include <psapi.h>

namespace {

const unsigned CYCLES = 30;
const double WORKER_STOP_MS = 2000; // the close's bound for each worker
// What a cycle may leave behind at most, over all cycles: a leaking close
// leaves one handle and about a megabyte of stack per cycle.
const DWORD SPARE_HANDLES = 5;
const SIZE_T SPARE_BYTES = 8u << 20;

struct Usage {
    DWORD handles;
    SIZE_T workingSet;
};

// Wine answers GetProcessHandleCount with 0, so the handles are counted by
// where new ones land: the table hands out its lowest free slots, so the
// highest of a batch of new handles rises by one slot for every handle
// left behind.
const unsigned PROBES = 64;

DWORD HighestNewSlot() {
    HANDLE probes[PROBES];
    DWORD highest = 0;
    for (HANDLE &probe : probes) {
        probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD slot = DWORD(reinterpret_cast<ULONG_PTR>(probe)) / 4;
        if (slot > highest)
            highest = slot;
    }
    for (HANDLE probe : probes)
        CloseHandle(probe);
    return highest;
}

bool Measure(Usage *usage) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return false;
    usage->workingSet = counters.WorkingSetSize;
    DWORD count = 0;
    usage->handles =
        GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0 ? count : HighestNewSlot();
    return true;
}

// One open, a moment for the workers to start waiting, and the close.
bool Cycle(const ApiTable &api, unsigned com, double *closeMs) {
    void *port = api.open(com, nullptr, nullptr);
    if (!Check(port != nullptr, "Open(COM%u) failed", com))
        return false;
    char line[16];
    Check(api.read(port, line, sizeof line) == 0, "a quiet port gave a line");
    Sleep(20); // long enough for the receive worker's read to be pending
    double start = NowMs();
    api.close(port);
    *closeMs = NowMs() - start;
    return true;
}

} // namespace

void RunQuietClose(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    unsigned com = ctx.ports[0];
    double closeMs = 0;
    if (!Cycle(api, com, &closeMs)) // one-time set-up of the process out of the way
        return;
    Note("first close took %.1f ms", closeMs);
    Check(closeMs < WORKER_STOP_MS, "the first close waited out its bound: %.0f ms", closeMs);
    Usage before{}, after{};
    if (!Check(Measure(&before), "no handle count or working set: %lu", GetLastError()))
        return;
    double longest = 0, total = 0;
    for (unsigned i = 0; i < CYCLES; ++i) {
        if (!Cycle(api, com, &closeMs))
            return;
        total += closeMs;
        if (closeMs > longest)
            longest = closeMs;
    }
    Measure(&after);
    Note("%u closes: %.1f ms on average, %.1f ms the longest", CYCLES, total / CYCLES, longest);
    Note("handles %lu -> %lu, working set %.1f -> %.1f MB", before.handles, after.handles,
         before.workingSet / 1048576.0, after.workingSet / 1048576.0);
    Check(longest < WORKER_STOP_MS, "a close waited out its bound: %.0f ms", longest);
    Check(after.handles <= before.handles + SPARE_HANDLES, "%u cycles left %ld handles behind",
          CYCLES, long(after.handles) - long(before.handles));
    Check(after.workingSet <= before.workingSet + SPARE_BYTES,
          "%u cycles grew the working set by %.1f MB", CYCLES,
          (after.workingSet - before.workingSet) / 1048576.0);
}
