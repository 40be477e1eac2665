// Output held by the instrument's XOFF: writes stay all or nothing against
// the full queue, and after XON every byte arrives once and in order (the
// runner checks the instrument's side). Then the abort during such a hold.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"
#include "test_data.h"

#include <string.h>

namespace {

// XOFF from the instrument, then a line behind it: once the host has read the
// line, its side of the pty has acted on the XOFF that came first.
int HoldOutput(const ApiTable &api, void *port) {
    return SimCommand(0, "xoff") && SimCommand(0, "send held") && ExpectLine(api, port, "held");
}

long HeardBytes() {
    char answer[ANSWER_SIZE];
    const char *stats = "";
    SimCommand(0, "stats");
    if (!Check(AskRunner(answer, &stats, "AWAIT 0 1 ^STATS "), "no stats: %s", answer))
        return -1;
    return AnswerField(stats, "rx");
}

void DrainAnswers(const ApiTable &api, void *port, unsigned count) {
    char line[64];
    unsigned got = 0;
    while (got < count && WaitLine(api, port, line, sizeof line))
        got += Check(strcmp(line, "?") == 0, "unexpected answer '%s'", line);
    Check(got == count, "%u of %u lines answered", got, count);
}

} // namespace

void RunXoffHold(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed") || !HoldOutput(api, port)) {
        ClosePort(api, port);
        return;
    }
    HANDLE emptied = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    api.attachEvent(port, NOTIFY_TX_EMPTY, emptied);

    static char first[3000], second[1096], third[4096], big[4098];
    unsigned next = 0, lines = 0;
    lines += SequenceLines(next, sizeof first, first, &next);
    lines += SequenceLines(next, sizeof second, second, &next);
    Check(api.writeBinary(port, first, sizeof first) == 1, "3000 bytes refused while held");
    Check(api.writeBinary(port, second, 2000) == 0, "2000 bytes accepted with 1096 free");
    Check(api.writeBinary(port, second, 1097) == 0, "1097 bytes accepted with 1096 free");
    Check(api.writeBinary(port, second, sizeof second) == 1, "exactly the free 1096 refused");
    Check(api.writeBinary(port, "x", 1) == 0, "a byte accepted into the full queue");
    Check(api.write(port, "x") == 0, "a string accepted into the full queue");
    Check(api.writeBinary(port, nullptr, 0) == 1, "an empty write refused");
    memset(big, 'y', sizeof big - 1);
    Check(api.write(port, big) == 0, "4097 bytes accepted");

    // A flow control that leaked would have let bytes out by now.
    Sleep(300);
    Check(HeardBytes() == 0, "the instrument heard bytes while holding output");
    Check(WaitForSingleObject(emptied, 0) == WAIT_TIMEOUT, "queue reported empty while held");

    SimCommand(0, "xon");
    Check(WaitForSingleObject(emptied, WAIT_BOUND_MS) == WAIT_OBJECT_0, "queue never emptied");
    DrainAnswers(api, port, lines);

    // Released: a whole queue's worth in one call goes out too.
    unsigned more = SequenceLines(next, sizeof third, third, &next);
    Check(api.writeBinary(port, third, sizeof third) == 1, "4096 bytes refused by an empty queue");
    Check(WaitForSingleObject(emptied, WAIT_BOUND_MS) == WAIT_OBJECT_0, "4096 never went out");
    DrainAnswers(api, port, more);
    Check(api.getError(port) == 0, "an error was latched");
    ClosePort(api, port);
    CloseHandle(emptied);
}

// The write in flight when the abort comes is a private copy of the queue,
// so the abort can empty the queue without touching bytes on their way.
// Under Wine neither the purge nor SETXON ends a write held by a received
// XOFF (only the instrument's XON does), so the held bytes go out intact
// after XON, followed by the ESC, once. On Windows the purge cancels the
// held write and 995 is latched; the native suite covers that path.
void RunAbortHeld(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed") || !HoldOutput(api, port)) {
        ClosePort(api, port);
        return;
    }
    Check(api.write(port, "ECHO held-0\nECHO held-1\n") == 1, "held write refused");
    // The host cannot see when the worker has taken the bytes into its write;
    // the write wakes it at once, and the second leaves it ample time. Were
    // the bytes still queued at the abort, they would be thrown away and the
    // runner would miss them: a failure, never a false pass.
    Sleep(1000);
    Check(api.write(port, "ECHO lost-0\n") == 1, "queued write refused");
    api.abort(port);
    Check(HeardBytes() == 0, "under Wine the held write should still be held");

    SimCommand(0, "xon");
    AwaitReport(0, 1, "^ESC$");
    ExpectLine(api, port, "held-0");
    ExpectLine(api, port, "held-1");
    PingPong(api, port);
    Check(api.getError(port) == 0, "under Wine the held write completes, yet an error is latched");

    // An abort on an idle port: exactly one more ESC.
    api.abort(port);
    AwaitReport(0, 2, "^ESC$");
    PingPong(api, port);
    char answer[ANSWER_SIZE];
    const char *stats = "";
    SimCommand(0, "stats");
    if (AskRunner(answer, &stats, "AWAIT 0 2 ^STATS "))
        Check(AnswerField(stats, "esc") == 2, "ESC count: %s", stats);
    ClosePort(api, port);
}

// A close while a write is held by the instrument's XOFF. Under Wine the
// purge leaves such a write pending; the close cancels it, so the transmit
// worker leaves at once instead of being terminated at its bound, and the
// held bytes never go out, not even after XON.
void RunHeldClose(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    const double workerStopMs = 2000; // the close's bound for each worker
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed") || !HoldOutput(api, port)) {
        ClosePort(api, port);
        return;
    }
    Check(api.write(port, "ECHO held-0\n") == 1, "held write refused");
    Sleep(300); // the transmit worker wakes on the write and issues it
    double start = NowMs();
    api.close(port);
    double closeMs = NowMs() - start;
    Note("close with a held write took %.1f ms", closeMs);
    Check(closeMs < workerStopMs, "the close waited out its bound: %.0f ms", closeMs);
    SimCommand(0, "xon");
    Check(HeardBytes() == 0, "bytes of the cancelled write reached the instrument");
}
