// The failure value of every call for handles the library never gave out or
// has taken back: NULL, the numbers beside a live handle, a host buffer, and
// the handle of a closed port. None of them may reach the instrument.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "host_window.h"
#include "scenarios.h"

#include <string.h>

// Puts one bad handle through every call that takes a handle. The event and the window are real,
// so a refusal has to come from the handle and not from the other arguments. The label in what
// opens each message, which tells the five runs apart.
void CheckFailureValues(const ApiTable &api, void *handle, const char *what, HANDLE event,
                        HWND window) {
    char text[16];
    memset(text, 'x', sizeof text);
    Check(api.read(handle, text, sizeof text) == 0, "%s: Read gave a line", what);
    // Both halves matter: the caller gets an empty string, and the rest of the buffer keeps its
    // filler.
    Check(text[0] == '\0' && text[1] == 'x', "%s: Read must clear only out[0]", what);
    unsigned char bytes[16];
    memset(bytes, 0xA5, sizeof bytes);
    Check(api.readBinary(handle, bytes, sizeof bytes) == 0, "%s: ReadBinary gave bytes", what);
    Check(bytes[0] == 0xA5, "%s: ReadBinary wrote into the buffer", what);
    Check(api.write(handle, "PING\n") == 0, "%s: Write accepted", what);
    Check(api.writeBinary(handle, "PING\n", 5) == 0, "%s: WriteBinary accepted", what);
    // On an open port a write of nothing succeeds, so 0 here shows that the handle is judged even
    // when there is nothing to send.
    Check(api.writeBinary(handle, nullptr, 0) == 0, "%s: WriteBinary of nothing accepted", what);
    Check(api.setParam(handle, 19200, FLOW_RTSCTS) == 0, "%s: SetParam accepted", what);
    Check(api.attachEvent(handle, NOTIFY_RECEIVED | NOTIFY_TX_EMPTY | NOTIFY_ERROR, event) == 0,
          "%s: AttachEvent accepted", what);
    Check(api.attachMsg(handle, window, WM_APP, NOTIFY_RECEIVED | NOTIFY_TX_EMPTY) == 0,
          "%s: AttachMsg accepted", what);
    Check(api.getError(handle) == ERROR_INVALID_HANDLE, "%s: GetError not 6", what);
    // Steps through the selectors by number, both ends included, so a new one is covered only if
    // its value lies between these two.
    for (unsigned selector = INFO_RECEIVE_QUEUED; selector <= INFO_FLOW; ++selector)
        Check(api.getInfo(handle, selector) == 0, "%s: GetInfo(%u) not 0", what, selector);
    Check(api.discardInput(handle) == 0, "%s: DiscardInput accepted", what);
    api.abort(handle); // no ESC may reach the instrument
    api.close(handle);
    // Asked again because Close has just been given the bad handle and must not have made it
    // known.
    Check(api.getError(handle) == ERROR_INVALID_HANDLE, "%s: GetError not 6 after Close", what);
}

void RunHandles(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    unsigned live = ctx.ports[0], unmapped = ctx.ports[1];
    Check(api.open(10, nullptr, nullptr) == nullptr, "Open(10) gave a handle");
    Check(api.open(0xFFFFFFFFu, nullptr, nullptr) == nullptr, "Open(0xFFFFFFFF) gave a handle");
    Check(api.open(unmapped, nullptr, nullptr) == nullptr, "Open of unmapped COM%u gave a handle",
          unmapped);
    Check(api.open(unmapped, "SIM", "X") == nullptr, "Open of unmapped COM%u with names", unmapped);

    // Manual-reset, so that a single firing at any point stays visible until the check at the end.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND window = CreateRecordingWindow();
    Check(window != nullptr, "no message window");
    void *port = api.open(live, nullptr, nullptr);
    if (!Check(port != nullptr, "Open(COM%u) failed", live))
        return;
    char buffer[64];
    CheckFailureValues(api, nullptr, "NULL", event, window);
    // The cast to char * makes the offset count in bytes: 4 above the live handle here, 1 above it
    // in the next call.
    CheckFailureValues(api, static_cast<char *>(port) + 4, "the next handle number", event, window);
    CheckFailureValues(api, static_cast<char *>(port) + 1, "beside a live handle", event, window);
    CheckFailureValues(api, buffer, "a host buffer", event, window);
    // The runs above also called Abort and Close on the neighbouring values. A 0 here, and not
    // ERROR_INVALID_HANDLE, shows that the real port is still open and has latched no error.
    Check(api.getError(port) == 0, "the live port was disturbed");
    api.close(port);
    // The same value that was valid a moment ago; it has to be refused exactly like one that was
    // never given out.
    CheckFailureValues(api, port, "closed port", event, window);

    // Nothing attached through a bad handle may ever fire.
    PumpFor(200);
    Check(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, "an event attached to a bad handle fired");
    // Counts only what has been dispatched, so it depends on the PumpFor before it.
    Check(RecordedTotal() == 0, "%u messages arrived for bad handles", RecordedTotal());
    char answer[ANSWER_SIZE];
    const char *stats = "";
    SimCommand(0, "stats");
    // The instrument's own counters settle it: one "PING\n" let through would show as 5 in rx, and
    // an Abort that got out would show in esc.
    if (AskRunner(answer, &stats, "AWAIT 0 1 ^STATS "))
        Check(AnswerField(stats, "rx") == 0 && AnswerField(stats, "esc") == 0,
              "the instrument heard something: %s", stats);
    DestroyRecordingWindow(window);
    CloseHandle(event);
}
