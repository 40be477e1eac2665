// A short spin lock guards the list links, so that opening and closing one
// port may overlap calls on others. It is held only for a walk over at most a
// few records and never across a call into the system.
#include "port_list.h"

namespace {

PortInstance *openPortList = nullptr; // guarded by listLock
std::atomic_flag listLock = ATOMIC_FLAG_INIT;

void LockList() {
    while (listLock.test_and_set(std::memory_order_acquire))
        Sleep(0);
}

void UnlockList() {
    listLock.clear(std::memory_order_release);
}

} // namespace

PortInstance *LookupPort(const void *handle) {
    if (handle == nullptr)
        return nullptr;
    LockList();
    PortInstance *found = openPortList;
    while (found != nullptr && found != handle)
        found = found->next;
    UnlockList();
    return found;
}

void RegisterPort(PortInstance *instance) {
    LockList();
    instance->next = openPortList;
    if (openPortList != nullptr)
        openPortList->prev = instance;
    instance->prev = nullptr;
    openPortList = instance;
    UnlockList();
}

void UnlinkPort(PortInstance *instance) {
    LockList();
    if (instance->prev != nullptr)
        instance->prev->next = instance->next;
    else
        openPortList = instance->next;
    if (instance->next != nullptr)
        instance->next->prev = instance->prev;
    UnlockList();
}

PortInstance *NewestPort() {
    LockList();
    PortInstance *newest = openPortList;
    UnlockList();
    return newest;
}

void ResetPortList() {
    LockList();
    openPortList = nullptr;
    UnlockList();
}
