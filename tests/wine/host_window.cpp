/*
 * Collects the application messages sent to a hidden window and lets a scenario wait for them or
 * count them. RecordingProc fills one process-wide log, and the counting functions read it. Posted
 * messages reach RecordingProc only while PumpFor or PumpUntil dispatches them, so both must run
 * on the thread that created the window, and a count taken without pumping first misses what is
 * still queued. The log is not reset, so counts cover the whole run.
 */
#include "host_window.h"

#include "host_io.h"

namespace {

const unsigned LOG_SIZE = 1024;
PostedMessage recorded[LOG_SIZE];
unsigned recordedCount = 0;
const char CLASS_NAME[] = "TavrelWineRecorder";

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_APP is 0x8000, so this is the range Windows reserves for an application's own messages.
    // Once the log is full, further ones are swallowed uncounted and the total stays at 1024.
    if (message >= WM_APP && message <= 0xBFFF) {
        if (recordedCount < LOG_SIZE)
            recorded[recordedCount++] = PostedMessage{message, wParam, lParam};
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

HWND CreateRecordingWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = CLASS_NAME;
    RegisterClassA(&wc); // a second registration fails harmlessly
    // HWND_MESSAGE: no display is needed, under Wine or on a service desktop.
    return CreateWindowExA(0, CLASS_NAME, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                           nullptr);
}

void DestroyRecordingWindow(HWND window) {
    if (window != nullptr)
        DestroyWindow(window);
}

namespace {

void DispatchPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace

void PumpFor(DWORD ms) {
    double end = NowMs() + ms;
    for (double now = NowMs(); now < end; now = NowMs()) {
        // The cast cuts off the fraction, so 0.4 ms left would become a wait of 0 and the loop
        // would spin; adding 1 makes it 1 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(end - now) + 1, QS_ALLINPUT);
        DispatchPending();
    }
    // Catches what arrived as the time ran out, and still dispatches once when ms is 0.
    DispatchPending();
}

// The count is cumulative: messages recorded before the call count too, so waiting for a second
// one needs count 2.
int PumpUntil(UINT message, WPARAM code, unsigned count, DWORD boundMs) {
    double end = NowMs() + boundMs;
    DispatchPending();
    while (CountRecorded(message, code) < count) {
        double now = NowMs();
        if (now > end)
            return 0;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        DispatchPending();
    }
    return 1;
}

unsigned CountRecorded(UINT message, WPARAM code) {
    unsigned n = 0;
    for (unsigned i = 0; i < recordedCount; ++i)
        n += recorded[i].message == message && recorded[i].wParam == code;
    return n;
}

unsigned CountNonZeroLParam() {
    unsigned n = 0;
    for (unsigned i = 0; i < recordedCount; ++i)
        n += recorded[i].lParam != 0;
    return n;
}

unsigned RecordedTotal() {
    return recordedCount;
}
