// Notifications: an event for each code, waited on with WaitForSingleObject;
// a message-only window receiving code 1 once per latch period, code 2 after
// each emptying and code 4 once on an error, always with 0 as lParam. The
// error comes from the instrument hanging up.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "host_window.h"
#include "scenarios.h"

#include <stdio.h>

namespace {

const UINT MSG_RECEIVED = WM_APP + 7;
const UINT MSG_EMPTIED = WM_APP + 8;
const UINT MSG_ERROR = WM_APP + 9;

int Signalled(HANDLE event, DWORD ms) {
    return WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}

void SendLine(unsigned i, const char *stem) {
    char command[64];
    snprintf(command, sizeof command, "send %s-%u", stem, i);
    SimCommand(0, command);
}

} // namespace

void RunNotifyEvents(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed"))
        return;
    HANDLE received = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE emptied = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE failed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Check(api.attachEvent(port, NOTIFY_RECEIVED, received) == 1, "attach received refused");
    Check(api.attachEvent(port, 0, failed) == 1, "attach with selector 0 refused");
    for (unsigned i = 0; i < 3; ++i) {
        SendLine(i, "arrival");
        Check(Signalled(received, WAIT_BOUND_MS), "no received event for arrival %u", i);
        char expected[32];
        snprintf(expected, sizeof expected, "arrival-%u", i);
        ExpectLine(api, port, expected);
    }
    Check(api.attachEvent(port, NOTIFY_TX_EMPTY, emptied) == 1, "attach emptied refused");
    for (unsigned i = 0; i < 3; ++i) {
        char command[32], expected[32];
        snprintf(command, sizeof command, "ECHO sent-%u\n", i);
        snprintf(expected, sizeof expected, "sent-%u", i);
        Check(api.write(port, command) == 1, "write %u refused", i);
        Check(Signalled(emptied, WAIT_BOUND_MS), "no emptied event for write %u", i);
        ExpectLine(api, port, expected);
    }
    // Detached: the line still arrives, the event stays quiet.
    Check(api.attachEvent(port, NOTIFY_RECEIVED, nullptr) == 1, "detach refused");
    ResetEvent(received);
    SimCommand(0, "send unseen");
    ExpectLine(api, port, "unseen");
    Check(!Signalled(received, 200), "a detached event was signalled");
    Check(!Signalled(failed, 0), "selector 0 attached the error event");

    Check(api.attachEvent(port, NOTIFY_ERROR, failed) == 1, "attach error refused");
    SimCommand(0, "hangup");
    Check(Signalled(failed, WAIT_BOUND_MS), "no error event after the hang-up");
    // The line keeps failing on every pass, but the error event fires once.
    ResetEvent(failed);
    Check(!Signalled(failed, 500), "the error event fired twice");
    // Wine latches 109 or, with the receive worker's read pending at the
    // hang-up, 21: both mean the line has gone.
    unsigned code = api.getError(port);
    Note("latched after the hang-up: %u", code);
    Check(code == ERROR_BROKEN_PIPE || code == ERROR_NOT_READY,
          "latched %u after the hang-up, not a code for a line that has gone", code);
    ClosePort(api, port);
    CloseHandle(received);
    CloseHandle(emptied);
    CloseHandle(failed);
}

void RunNotifyMessages(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    HWND window = CreateRecordingWindow();
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(window != nullptr, "no message window") || !Check(port != nullptr, "Open failed"))
        return;
    // The event only tells the host that bytes came, without touching the latch.
    HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    api.attachEvent(port, NOTIFY_RECEIVED, arrived);
    Check(api.attachMsg(port, window, MSG_RECEIVED, NOTIFY_RECEIVED) == 1, "attachMsg refused");

    // One message for three arrivals while nobody reads.
    for (unsigned i = 0; i < 3; ++i) {
        SendLine(i, "latched");
        Check(Signalled(arrived, WAIT_BOUND_MS), "arrival %u not seen", i);
        PumpUntil(MSG_RECEIVED, NOTIFY_RECEIVED, 1, WAIT_BOUND_MS);
    }
    PumpFor(200);
    Check(CountRecorded(MSG_RECEIVED, NOTIFY_RECEIVED) == 1, "%u code-1 messages for one period",
          CountRecorded(MSG_RECEIVED, NOTIFY_RECEIVED));
    ExpectLine(api, port, "latched-0");
    ExpectLine(api, port, "latched-1");
    ExpectLine(api, port, "latched-2");
    char line[64];
    Check(api.read(port, line, sizeof line) == 0, "extra line"); // finds no line: re-armed
    SendLine(3, "latched");
    Check(PumpUntil(MSG_RECEIVED, NOTIFY_RECEIVED, 2, WAIT_BOUND_MS), "no code 1 after re-arming");
    // A binary read that empties the queue re-arms as well.
    unsigned char bytes[64];
    Check(ReadExactly(api, port, bytes, 11) == 11, "latched-3 bytes missing");
    SendLine(4, "latched");
    Check(PumpUntil(MSG_RECEIVED, NOTIFY_RECEIVED, 3, WAIT_BOUND_MS),
          "no code 1 after an emptying binary read");
    ExpectLine(api, port, "latched-4");

    // Replacing the settings: code 2 on each emptying, code 1 no longer.
    Check(api.attachMsg(port, window, MSG_EMPTIED, NOTIFY_TX_EMPTY) == 1, "attachMsg refused");
    for (unsigned i = 0; i < 3; ++i) {
        Check(api.write(port, "PING\n") == 1, "PING refused");
        Check(PumpUntil(MSG_EMPTIED, NOTIFY_TX_EMPTY, i + 1, WAIT_BOUND_MS),
              "no code 2 after write %u", i);
        Check(Signalled(arrived, WAIT_BOUND_MS), "PONG %u not seen", i);
        ExpectLine(api, port, "PONG");
    }
    PumpFor(200);
    Check(CountRecorded(MSG_EMPTIED, NOTIFY_TX_EMPTY) == 3, "%u code-2 messages for 3 emptyings",
          CountRecorded(MSG_EMPTIED, NOTIFY_TX_EMPTY));
    Check(CountRecorded(MSG_EMPTIED, NOTIFY_RECEIVED) == 0, "code 1 posted after replacing");

    Check(api.attachMsg(port, window, MSG_ERROR, NOTIFY_ERROR) == 1, "attachMsg refused");
    SimCommand(0, "hangup");
    Check(PumpUntil(MSG_ERROR, NOTIFY_ERROR, 1, WAIT_BOUND_MS), "no code 4 after the hang-up");
    PumpFor(500);
    Check(CountRecorded(MSG_ERROR, NOTIFY_ERROR) == 1, "%u code-4 messages",
          CountRecorded(MSG_ERROR, NOTIFY_ERROR));
    Check(CountNonZeroLParam() == 0, "%u messages with lParam != 0", CountNonZeroLParam());
    // Every message carries the code its number was attached for.
    unsigned matching = CountRecorded(MSG_RECEIVED, NOTIFY_RECEIVED) +
                        CountRecorded(MSG_EMPTIED, NOTIFY_TX_EMPTY) +
                        CountRecorded(MSG_ERROR, NOTIFY_ERROR);
    Check(RecordedTotal() == matching, "%u of %u messages with a wrong number or code",
          RecordedTotal() - matching, RecordedTotal());
    ClosePort(api, port);
    CloseHandle(arrived);
    DestroyRecordingWindow(window);
}
