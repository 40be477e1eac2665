#include "instance.h"

#include "port_list.h"

#include <atomic>

namespace {

// Records whose worker outlived its termination, kept for ever: the worker
// may still run in them.
std::atomic<PortInstance *> keptRecords{nullptr};

void KeepRecord(PortInstance *instance) {
    PortInstance *older = keptRecords.load();
    do
        instance->next = older;
    while (!keptRecords.compare_exchange_weak(older, instance));
}

// A worker stuck in a transfer is terminated after the bound. True once the
// thread is gone. A termination may act only at the thread's next blocking
// call (pthread_cancel on Linux), so a thread held elsewhere, waiting for
// the port's lock, can outlive the second bound too.
bool StopWorker(HANDLE thread) {
    if (thread == nullptr)
        return true;
    DWORD ended = WaitForSingleObject(thread, WORKER_BOUND_MS);
    if (ended == WAIT_TIMEOUT) {
        TerminateThread(thread, 0);
        ended = WaitForSingleObject(thread, WORKER_BOUND_MS);
    }
    CloseHandle(thread);
    return ended != WAIT_TIMEOUT;
}

} // namespace

// The record is freed only once both workers are gone, so nothing a worker
// still does can land in freed memory.
void ClosePortInstance(PortInstance *instance) {
    SetEvent(instance->stopEvent);
    PurgeComm(instance->port, PURGE_TXABORT | PURGE_TXCLEAR);
    // Some drivers (Wine's among them) end a write held by XOFF only when it
    // is cancelled, not on the purge; without this the transmit worker would
    // sit out its bound and be terminated. Only the write: the receive worker
    // ends its own transfers.
    if (OVERLAPPED *write = instance->transmitOverlapped.load())
        CancelIoEx(instance->port, write);
    bool transmitGone = StopWorker(instance->transmitThread);
    bool receiveGone = StopWorker(instance->receiveThread);
    CloseHandle(instance->port);
    if (transmitGone && receiveGone)
        ReleasePortRecord(instance);
    else
        KeepRecord(instance);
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
