// What both workers share: their start-up report, the wait for the stop
// event beside their own wake-up, and how long a quiet worker waits.
#include "workers.h"

HANDLE MakeWorkerEvent(PortInstance *instance, HANDLE ready) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        instance->workerFailed.store(1);
        SetEvent(ready); // the start fails the open at once instead of waiting out its bound
    }
    return event;
}

void ReportRunning(HANDLE ready) {
    SetEvent(ready);
}

Wake WaitForStopOr(PortInstance *instance, HANDLE signal, DWORD milliseconds) {
    DWORD result;
    if (signal == nullptr) {
        result = WaitForSingleObject(instance->stopEvent, milliseconds);
    } else {
        // The stop event first: when both are signalled, the stop wins.
        HANDLE objects[2] = {instance->stopEvent, signal};
        result = WaitForMultipleObjects(2, objects, FALSE, milliseconds);
    }
    if (result == WAIT_TIMEOUT)
        return Wake::Timeout;
    if (result == WAIT_OBJECT_0 + 1)
        return Wake::Signal;
    return Wake::Stop;
}

DWORD QuietBound(PortInstance *instance, bool waitWorks) {
    return waitWorks ? INFINITE : instance->pollInterval.load();
}

bool Stopping(PortInstance *instance) {
    return WaitForSingleObject(instance->stopEvent, 0) != WAIT_TIMEOUT;
}
