// The waiter says it is waiting before it looks at the queue, and the worker
// looks for a waiter after it queued bytes, both around the port's lock: so
// either the waiter sees the bytes or the worker sees the waiter.
#include "line_wait.h"

#include "host_reads.h"

bool WaitForQueuedLine(PortInstance *instance, uint32_t capacity, DWORD milliseconds) {
    DWORD start = GetTickCount();
    instance->lineWanted.store(1);
    bool queued = false;
    for (;;) {
        queued = LineQueued(instance, capacity);
        DWORD elapsed = GetTickCount() - start;
        if (queued || elapsed >= milliseconds)
            break;
        // A wake-up left from an earlier wait only costs another look.
        WaitForSingleObject(instance->lineWake, milliseconds - elapsed);
    }
    instance->lineWanted.store(0);
    return queued;
}

void WakeLineWaiter(PortInstance *instance) {
    if (instance->lineWanted.load() != 0)
        SetEvent(instance->lineWake);
}
