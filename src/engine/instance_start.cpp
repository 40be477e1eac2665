#include "instance.h"

#include "port_list.h"
#include "workers.h"

#include <new>

namespace {

const SIZE_T WORKER_STACK_SIZE = 4000;

// The events the record owns: made with it, closed with it.
struct RecordEvent {
    HANDLE PortInstance::*field;
    BOOL manualReset;
};

const RecordEvent RECORD_EVENTS[] = {
    {&PortInstance::stopEvent, TRUE},     {&PortInstance::unusedEvent, FALSE},
    {&PortInstance::transmitWake, FALSE}, {&PortInstance::receiveWake, FALSE},
    {&PortInstance::receiveReady, TRUE},  {&PortInstance::transmitReady, TRUE},
    {&PortInstance::lineWake, FALSE},
};

void CloseRecordEvents(PortInstance *instance) {
    for (const RecordEvent &event : RECORD_EVENTS)
        if (instance->*event.field != nullptr)
            CloseHandle(instance->*event.field);
}

// False when one cannot be made; those made are closed again.
bool MakeRecordEvents(PortInstance *instance) {
    bool made = true;
    for (const RecordEvent &event : RECORD_EVENTS) {
        instance->*event.field = CreateEventA(nullptr, event.manualReset, FALSE, nullptr);
        made = made && instance->*event.field != nullptr;
    }
    if (!made)
        CloseRecordEvents(instance);
    return made;
}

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
    instance->eventsSignalling.store(0);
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
    instance->transmitWake = nullptr;
    instance->receiveWake = nullptr;
    instance->lineWake = nullptr;
    instance->lineWanted.store(0);
    instance->receiveReady = nullptr;
    instance->transmitReady = nullptr;
    instance->workerFailed.store(0);
    instance->receiveWaitBound.store(0);
    instance->transmitWaitBound.store(0);
    instance->transmitOverlapped.store(nullptr);
    instance->endThreadsAtOnce.store(0);
}

} // namespace

PortInstance *SetUpPortRecord(HANDLE port) {
    void *memory = LocalAlloc(LMEM_FIXED, sizeof(PortInstance));
    if (memory == nullptr)
        return nullptr;
    PortInstance *instance = new (memory) PortInstance;
    ClearPortFields(instance);
    if (!MakeRecordEvents(instance)) {
        LocalFree(memory);
        return nullptr;
    }
    InitializeCriticalSection(&instance->lock);
    instance->port = port;
    return instance;
}

void ReleasePortRecord(PortInstance *instance) {
    CloseRecordEvents(instance);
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
    // Each worker reports once its own events exist, or that it could not
    // make them; that takes well under a millisecond. The bound is the one a
    // close gives a worker, so that a loaded machine that is slow to run a
    // new thread gets a slow open, not a failed one.
    HANDLE ready[2] = {instance->receiveReady, instance->transmitReady};
    if (WaitForMultipleObjects(2, ready, TRUE, WORKER_BOUND_MS) != WAIT_OBJECT_0)
        return false;
    return instance->workerFailed.load() == 0;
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
