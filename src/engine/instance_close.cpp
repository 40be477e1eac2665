#include "instance.h"

#include "port_list.h"

namespace {

// A worker stuck in a transfer is terminated after the bound; the record is
// freed only once the thread is gone, so nothing it still does can land in
// freed memory.
void StopWorker(HANDLE thread) {
    if (thread == nullptr)
        return;
    if (WaitForSingleObject(thread, WORKER_BOUND_MS) == WAIT_TIMEOUT) {
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, WORKER_BOUND_MS);
    }
    CloseHandle(thread);
}

} // namespace

void ClosePortInstance(PortInstance *instance) {
    SetEvent(instance->stopEvent);
    PurgeComm(instance->port, PURGE_TXABORT | PURGE_TXCLEAR);
    // Some drivers (Wine's among them) end a write held by XOFF only when it
    // is cancelled, not on the purge; without this the transmit worker would
    // sit out its bound and be terminated. Only the write: the receive worker
    // ends its own transfers.
    if (OVERLAPPED *write = instance->transmitOverlapped.load())
        CancelIoEx(instance->port, write);
    StopWorker(instance->transmitThread);
    StopWorker(instance->receiveThread);
    CloseHandle(instance->port);
    ReleasePortRecord(instance);
}

// The record leaves the list first, so that a second close or a call that
// starts now finds nothing; calls already inside finish before anything is
// stopped or freed.
void ClosePort(const void *handle) {
    PortInstance *instance = TakePort(handle);
    if (instance != nullptr)
        ClosePortInstance(instance);
}

void CloseAsOpener(PortInstance *instance) {
    void *handle = instance->handle;
    ReleasePort(instance);
    ClosePort(handle);
}

void CloseAllPorts() {
    while (PortInstance *newest = TakeNewestPort())
        ClosePortInstance(newest);
}

void CloseAllPortsAtUnload() {
    while (PortInstance *newest = TakeNewestPort()) {
        newest->endThreadsAtOnce.store(1);
        ClosePortInstance(newest);
    }
}

void CloseAllPortsAtExit() {
    PortInstance *instance = TakeAllPortsAtExit();
    while (instance != nullptr) {
        PortInstance *older = instance->next;
        ClosePortInstance(instance);
        instance = older;
    }
}
