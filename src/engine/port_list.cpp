// A critical section guards the list links, the handle counter and every
// record's users and unlinked fields. It is held only for a walk over the
// few open ports and never across a wait; a close waits for the calls inside
// outside it.
#include "port_list.h"

namespace {

PortInstance *openPortList = nullptr; // guarded by listLock
// Handles are 3 modulo 4: no aligned address and no Win32 or POSIX-layer
// handle (multiples of 4) can pass for one.
uintptr_t lastHandle = 3; // guarded by listLock
CRITICAL_SECTION listLock;
// Ready before any call can arrive: initialised when the library is loaded.
const bool listLockReady = (InitializeCriticalSection(&listLock), true);

// In a forked child, the lists of the processes it descends from.
struct InheritedPorts {
    PortInstance *ports;
    InheritedPorts *older;
};
InheritedPorts *inheritedPorts = nullptr;

PortInstance *FindLocked(const void *handle) {
    PortInstance *found = openPortList;
    while (found != nullptr && found->handle != handle)
        found = found->next;
    return found;
}

// After 2^30 opens on 32 bits the numbers come round: skip those still open.
void *NewHandleLocked() {
    void *handle;
    do {
        lastHandle += 4;
        handle = reinterpret_cast<void *>(lastHandle);
    } while (FindLocked(handle) != nullptr);
    return handle;
}

void UnlinkLocked(PortInstance *instance) {
    if (instance->prev != nullptr)
        instance->prev->next = instance->next;
    else
        openPortList = instance->next;
    if (instance->next != nullptr)
        instance->next->prev = instance->prev;
    instance->next = nullptr;
    instance->prev = nullptr;
    instance->unlinked = true;
}

// Unlinks the record and leaves the lock, then waits outside it until the
// last call still inside has left (that call signals the event).
PortInstance *TakeLocked(PortInstance *instance) {
    bool busy = false;
    if (instance != nullptr) {
        UnlinkLocked(instance);
        busy = instance->users != 0;
    }
    LeaveCriticalSection(&listLock);
    if (busy)
        WaitForSingleObject(instance->unusedEvent, INFINITE);
    return instance;
}

} // namespace

PortInstance *AcquirePort(const void *handle) {
    if (handle == nullptr)
        return nullptr;
    EnterCriticalSection(&listLock);
    PortInstance *found = FindLocked(handle);
    if (found != nullptr)
        ++found->users;
    LeaveCriticalSection(&listLock);
    return found;
}

void ReleasePort(PortInstance *instance) {
    EnterCriticalSection(&listLock);
    if (--instance->users == 0 && instance->unlinked)
        SetEvent(instance->unusedEvent);
    LeaveCriticalSection(&listLock);
}

void RegisterPort(PortInstance *instance) {
    EnterCriticalSection(&listLock);
    instance->handle = NewHandleLocked();
    instance->users = 1;
    instance->unlinked = false;
    instance->next = openPortList;
    if (openPortList != nullptr)
        openPortList->prev = instance;
    instance->prev = nullptr;
    openPortList = instance;
    LeaveCriticalSection(&listLock);
}

PortInstance *TakePort(const void *handle) {
    if (handle == nullptr)
        return nullptr;
    EnterCriticalSection(&listLock);
    return TakeLocked(FindLocked(handle));
}

PortInstance *TakeNewestPort() {
    EnterCriticalSection(&listLock);
    return TakeLocked(openPortList);
}

PortInstance *TakeAllPortsAtExit() {
    PortInstance *all = openPortList;
    openPortList = nullptr;
    for (PortInstance *instance = all; instance != nullptr; instance = instance->next)
        instance->unlinked = true;
    return all;
}

// The child is the only thread now: a parent thread may have held the lock
// or been changing the list when it forked. The parent's records stay as
// they are, reachable and never freed (their events and devices are the
// parent's), the lock is made anew, and the handle counter goes on, so a
// port the child opens never gets an inherited handle's number.
void ForgetPortsAfterFork() {
    inheritedPorts = new InheritedPorts{openPortList, inheritedPorts};
    openPortList = nullptr;
    InitializeCriticalSection(&listLock);
}

PortInstance *NewestPort() {
    EnterCriticalSection(&listLock);
    PortInstance *newest = openPortList;
    LeaveCriticalSection(&listLock);
    return newest;
}
