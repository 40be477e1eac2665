// Windows notification events (plain Win32 automatic-reset events) and sleeping.
#include "../term_platform.h"

#include <windows.h>

void *NotifyEventCreate() {
    return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void NotifyEventReset(void *event) {
    ResetEvent(event);
}

bool NotifyEventWait(void *event, unsigned timeoutMs) {
    // A successful wait also resets the event, so one signal satisfies one wait; a timeout and a
    // failed wait both return false.
    return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
}

void NotifyEventClose(void *event) {
    CloseHandle(event);
}

void SleepMs(unsigned ms) {
    Sleep(ms);
}
