#include "objects.h"

#include <unordered_map>

namespace posix {

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 0x100;
};

// Never destroyed: ports are closed from an exit-time destructor, which may run
// after ordinary static objects have gone.
HandleTable &Table() {
    static HandleTable *table = new HandleTable;
    return *table;
}

} // namespace

HANDLE InsertObject(std::shared_ptr<Object> object) {
    HandleTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    uintptr_t id = table.next;
    table.next += 4; // multiples of 4, as Win32 handles are
    table.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind) {
    HandleTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.objects.end() || found->second->kind != kind)
        return nullptr;
    return found->second;
}

std::shared_ptr<Object> RemoveObject(HANDLE handle) {
    HandleTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.objects.end())
        return nullptr;
    std::shared_ptr<Object> object = std::move(found->second);
    table.objects.erase(found);
    return object;
}

} // namespace posix
