// Native notification events: the library's pollable events.
#include "../term_platform.h"

#include "TavrelCOM.h"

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
