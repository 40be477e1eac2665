// A host's mistakes with handles, on the real DLL: handles kept after their
// close while other ports open (where the memory of a closed port's record
// goes to the next), and closes of one handle twice, one after the other and
// from two threads at once. Every stale call must answer its failure value
// and reach no instrument; the instruments' side is checked by the runner.
// And a process that exits with ports open while its threads are calling on
// them: the exit kills those threads wherever they are, inside a call or
// holding the list's lock, and the detach must still close the ports and let
// the process end.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "host_window.h"
#include "scenarios.h"

namespace {

const unsigned STALE_ROUNDS = 4; // two opens of each port

struct CloseRace {
    const ApiTable *api;
    void *handle;
    HANDLE go; // manual reset: both closers start together
};

DWORD WINAPI CloseWhenTold(LPVOID argument) {
    CloseRace *race = static_cast<CloseRace *>(argument);
    WaitForSingleObject(race->go, INFINITE);
    race->api->close(race->handle);
    return 0;
}

// Two threads close the handle at the same moment.
void CloseTwiceAtOnce(const ApiTable &api, void *handle) {
    CloseRace race{&api, handle, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE threads[2];
    for (HANDLE &thread : threads)
        thread = CreateThread(nullptr, 0, CloseWhenTold, &race, 0, nullptr);
    if (Check(threads[0] != nullptr && threads[1] != nullptr, "no closer threads")) {
        SetEvent(race.go);
        Check(WaitForMultipleObjects(2, threads, TRUE, WAIT_BOUND_MS) == WAIT_OBJECT_0,
              "the two closes did not end");
    }
    for (HANDLE thread : threads)
        if (thread != nullptr)
            CloseHandle(thread);
    CloseHandle(race.go);
}

struct Caller {
    const ApiTable *api;
    void *port;
    volatile LONG calls;
};

// Calls until the process ends under it.
DWORD WINAPI CallForEver(LPVOID argument) {
    Caller *caller = static_cast<Caller *>(argument);
    char line[64];
    for (;;) {
        caller->api->read(caller->port, line, sizeof line);
        caller->api->getError(caller->port);
        caller->api->attachEvent(caller->port, 0, nullptr);
        InterlockedIncrement(&caller->calls);
    }
}

} // namespace

void RunExitDuringCalls(const HostContext &ctx) {
    // The callers outlive main's frame, where the bound table lives.
    static ApiTable api;
    api = *ctx.api;
    static Caller callers[4];
    for (unsigned i = 0; i < 4; ++i) {
        void *port = i < 2 ? api.open(ctx.ports[i], nullptr, nullptr) : callers[i - 2].port;
        if (!Check(port != nullptr, "Open(COM%u) failed", ctx.ports[i % 2]))
            return;
        if (i < 2)
            PingPong(api, port);
        callers[i] = Caller{&api, port, 0};
        Check(CreateThread(nullptr, 0, CallForEver, &callers[i], 0, nullptr) != nullptr,
              "no caller thread");
    }
    DWORD start = GetTickCount();
    while (GetTickCount() - start < WAIT_BOUND_MS &&
           (callers[0].calls < 1000 || callers[3].calls < 1000))
        Sleep(1);
    Check(callers[0].calls >= 1000 && callers[3].calls >= 1000, "the callers did not get going");
    Note("exiting with two ports open and four threads calling on them");
}

void RunStaleHandles(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND window = CreateRecordingWindow();
    Check(window != nullptr, "no message window");
    void *stale[STALE_ROUNDS];
    for (unsigned round = 0; round < STALE_ROUNDS; ++round) {
        void *port = api.open(ctx.ports[round % 2], nullptr, nullptr);
        if (!Check(port != nullptr, "round %u: Open(COM%u) failed", round, ctx.ports[round % 2]))
            break;
        Note("round %u: COM%u has handle %p", round, ctx.ports[round % 2], port);
        for (unsigned old = 0; old < round; ++old) {
            Check(stale[old] != port, "round %u: handle %p given out again", round, port);
            CheckFailureValues(api, stale[old], "stale", event, window);
        }
        PingPong(api, port);
        Check(api.getError(port) == 0, "round %u: an error was latched", round);
        ClosePort(api, port);
        stale[round] = port;
    }
    PumpFor(200);
    Check(WaitForSingleObject(event, 0) == WAIT_TIMEOUT,
          "an event attached to a stale handle fired");
    Check(RecordedTotal() == 0, "%u messages arrived for stale handles", RecordedTotal());
    DestroyRecordingWindow(window);
    CloseHandle(event);
}

void RunDoubleClose(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    unsigned number = ctx.ports[0];
    void *first = api.open(number, nullptr, nullptr);
    if (!Check(first != nullptr, "Open failed"))
        return;
    PingPong(api, first);
    ClosePort(api, first);
    ClosePort(api, first);
    void *second = api.open(number, nullptr, nullptr);
    if (!Check(second != nullptr, "the device was not released by the first close"))
        return;
    ClosePort(api, first); // must not close the port opened since
    PingPong(api, second);
    Check(api.getError(second) == 0, "the second port was disturbed");
    CloseTwiceAtOnce(api, second);
    Check(api.getError(second) == ERROR_INVALID_HANDLE, "the handle survived two closes");
    void *third = api.open(number, nullptr, nullptr);
    if (!Check(third != nullptr, "the device was not released by the closes at once"))
        return;
    PingPong(api, third);
    ClosePort(api, third);
}
