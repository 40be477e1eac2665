#include "instance.h"

#include "port_list.h"
#include "workers.h"

#include <new>

namespace {

const SIZE_T WORKER_STACK_SIZE = 4000;
const DWORD STARTUP_CHECK_MS = 50;

bool StillRunning(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

} // namespace

// Every field from next to transmitQueue starts at zero; the data areas are
// left as they are, only the counts are set.
void ClearPortFields(PortInstance *instance) {
    instance->next = nullptr;
    instance->prev = nullptr;
    instance->receiveThread = nullptr;
    instance->transmitThread = nullptr;
    instance->stopEvent = nullptr;
    instance->receiveEvent.store(nullptr);
    instance->txEmptyEvent.store(nullptr);
    instance->errorEvent.store(nullptr);
    instance->receiveNotified.store(0);
    instance->lastError.store(0);
    instance->pollInterval.store(SLOW_POLL_MS);
    instance->port = nullptr;
    instance->receiveQueue = &instance->receiveStorage;
    instance->transmitQueue = &instance->transmitStorage;
    instance->receiveStorage.count.store(0);
    instance->transmitStorage.count.store(0);
    instance->transmitGeneration = 0;
    instance->handle = nullptr;
    instance->users = 0;
    instance->unlinked = false;
    instance->unusedEvent = nullptr;
    instance->targetVersion.store(0);
    instance->targetWindow.store(nullptr);
    instance->targetMessage.store(0);
    instance->targetFlags.store(0);
    instance->attachCount = 0;
}

PortInstance *SetUpPortRecord(HANDLE port) {
    void *memory = LocalAlloc(LMEM_FIXED, sizeof(PortInstance));
    if (memory == nullptr)
        return nullptr;
    PortInstance *instance = new (memory) PortInstance;
    ClearPortFields(instance);
    instance->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    instance->unusedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (instance->stopEvent == nullptr || instance->unusedEvent == nullptr) {
        if (instance->stopEvent != nullptr)
            CloseHandle(instance->stopEvent);
        if (instance->unusedEvent != nullptr)
            CloseHandle(instance->unusedEvent);
        LocalFree(memory);
        return nullptr;
    }
    InitializeCriticalSection(&instance->lock);
    instance->port = port;
    return instance;
}

void ReleasePortRecord(PortInstance *instance) {
    CloseHandle(instance->stopEvent);
    CloseHandle(instance->unusedEvent);
    DeleteCriticalSection(&instance->lock);
    LocalFree(instance);
}

bool StartWorkers(PortInstance *instance) {
    instance->receiveThread =
        CreateThread(nullptr, WORKER_STACK_SIZE, ReceiveWorker, instance, 0, nullptr);
    instance->transmitThread =
        CreateThread(nullptr, WORKER_STACK_SIZE, TransmitWorker, instance, 0, nullptr);
    if (instance->receiveThread == nullptr || instance->transmitThread == nullptr)
        return false;
    // A worker that could not make its completion event has ended by now.
    Sleep(STARTUP_CHECK_MS);
    return StillRunning(instance->receiveThread) && StillRunning(instance->transmitThread);
}

PortInstance *CreatePortInstance(HANDLE port, bool *portTaken) {
    *portTaken = false;
    PortInstance *instance = SetUpPortRecord(port);
    if (instance == nullptr)
        return nullptr;
    RegisterPort(instance);
    *portTaken = true;
    if (StartWorkers(instance))
        return instance;
    CloseAsOpener(instance);
    return nullptr;
}
