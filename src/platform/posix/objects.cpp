#include "objects.h"

#include <unordered_map>

namespace posix {

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 0x100;
};

// Made on first use and released only after the library has closed its
// ports at unload (see ReleaseHandleTable), so no destructor order of
// ordinary static objects can take it away from a port still closing.
HandleTable *table = nullptr;
std::once_flag tableMade;

// NULL once released: later calls then find no objects instead of crashing.
HandleTable *Table() {
    std::call_once(tableMade, [] { table = new HandleTable; });
    return table;
}

// Destructors with a lower priority run later: this one runs after the
// ports were closed (platform/posix/unload.cpp), when the library is unloaded or
// the process exits. Objects the host still holds go with it.
__attribute__((destructor(101))) void ReleaseHandleTable() {
    delete table;
    table = nullptr;
}

} // namespace

HANDLE InsertObject(std::shared_ptr<Object> object) {
    HandleTable *table = Table();
    if (table == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(table->lock);
    uintptr_t id = table->next;
    table->next += 4; // multiples of 4, as Win32 handles are
    table->objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind) {
    HandleTable *table = Table();
    if (table == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(table->lock);
    auto found = table->objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table->objects.end() || found->second->kind != kind)
        return nullptr;
    return found->second;
}

std::shared_ptr<Object> RemoveObject(HANDLE handle) {
    HandleTable *table = Table();
    if (table == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(table->lock);
    auto found = table->objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table->objects.end())
        return nullptr;
    std::shared_ptr<Object> object = std::move(found->second);
    table->objects.erase(found);
    return object;
}

} // namespace posix
