// The instrument hangs up (its pty master closes). Wine completes the pending
// read with ERROR_BROKEN_PIPE, as the POSIX layer does; a real serial line
// never closes, so on Windows this stands for a driver giving up.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "host_window.h"
#include "scenarios.h"

namespace {

const UINT MSG_NOTIFY = WM_APP + 3;

// The line keeps failing on every pass and re-latches, so "cleared by the
// query" shows as a query answered 0 right after one that took the code.
int SeenCleared(const ApiTable &api, void *port, unsigned code) {
    for (unsigned attempt = 0; attempt < 50; ++attempt) {
        unsigned taken = api.getError(port);
        unsigned after = api.getError(port);
        Check(taken == 0 || taken == code, "latched %u, then %u", code, taken);
        if (taken == code && after == 0)
            return 1;
        Sleep(20);
    }
    return 0;
}

} // namespace

void RunHangup(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    HWND window = CreateRecordingWindow();
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(window != nullptr, "no message window") || !Check(port != nullptr, "Open failed"))
        return;
    HANDLE failed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Check(api.attachEvent(port, NOTIFY_ERROR, failed) == 1, "attach refused");
    Check(api.attachMsg(port, window, MSG_NOTIFY, NOTIFY_ERROR) == 1, "attachMsg refused");
    PingPong(api, port);
    Check(api.getError(port) == 0, "error latched before the hang-up");

    SimCommand(0, "hangup");
    Check(WaitForSingleObject(failed, WAIT_BOUND_MS) == WAIT_OBJECT_0, "no error event");
    Check(PumpUntil(MSG_NOTIFY, NOTIFY_ERROR, 1, WAIT_BOUND_MS), "no error message");
    unsigned code = api.getError(port);
    Note("latched after the hang-up: %u", code);
    Check(code == ERROR_BROKEN_PIPE || code == ERROR_NOT_READY,
          "latched %u, not a code for a line that has gone (109, 21)", code);
    Check(SeenCleared(api, port, code), "the query never cleared the latch");

    ResetEvent(failed);
    PumpFor(500);
    Check(WaitForSingleObject(failed, 0) == WAIT_TIMEOUT, "the error event fired again");
    Check(CountRecorded(MSG_NOTIFY, NOTIFY_ERROR) == 1 && RecordedTotal() == 1,
          "%u error messages, %u in all", CountRecorded(MSG_NOTIFY, NOTIFY_ERROR), RecordedTotal());
    Check(CountNonZeroLParam() == 0, "lParam not 0");

    // Writes are still queued (the transmit worker's failures latch too).
    Check(api.write(port, "PING\n") == 1, "write after the hang-up refused");
    ClosePort(api, port);
    Check(api.getError(port) == ERROR_INVALID_HANDLE, "closed handle still known");
    CloseHandle(failed);
    DestroyRecordingWindow(window);
}
