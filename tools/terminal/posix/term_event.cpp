// Native notification events (the library's pollable events) and sleeping.
#include "../term_platform.h"

#include "TavrelCOM.h"

#include <time.h>

// Passes the terminal's event calls straight on to the library; sleeping is built on nanosleep.
void *NotifyEventCreate() {
    return TavrelCOMEventCreate(0);
}

void NotifyEventReset(void *event) {
    TavrelCOMEventReset(event);
}

bool NotifyEventWait(void *event, unsigned timeoutMs) {
    return TavrelCOMEventWait(event, timeoutMs) != 0;
}

void NotifyEventClose(void *event) {
    TavrelCOMEventClose(event);
}

void SleepMs(unsigned ms) {
    timespec delay = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // A signal can cut the sleep short; nanosleep then writes the time left back into delay.
    while (nanosleep(&delay, &delay) != 0) {
    }
}
