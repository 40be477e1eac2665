#include "objects.h"

#include <new>
#include <unordered_map>

namespace posix {

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 0x100;
    bool released = false;            // at unload: no object is let in any more
    HandleTable *inherited = nullptr; // in a forked child: the parent's, never touched
};

// Made on first use and never freed: a thread still inside a call at unload
// or at exit (a worker the close gave up on, a host thread) finds it empty,
// not gone. The first table is in static storage, so unloading the library
// leaves nothing behind.
alignas(HandleTable) unsigned char firstTable[sizeof(HandleTable)];
HandleTable *table = nullptr;
std::once_flag tableMade;

HandleTable *Table() {
    std::call_once(tableMade, [] {
        table = new (firstTable) HandleTable;
        WatchProcessEnd();
    });
    return table;
}

} // namespace

// The objects the host still holds go with the library: taken out under the
// lock, freed outside it, each once its last user lets go.
void ReleaseHandleTable() {
    HandleTable *current = Table();
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects; // outlives the guard
    std::lock_guard<std::mutex> guard(current->lock);
    current->released = true;
    objects.swap(current->objects);
}

// The child is the only thread now; the parent's table may have been locked
// or in the middle of a change when it forked. It stays as it is, reachable
// and never freed, and the child starts an empty one that goes on counting,
// so no inherited handle can designate an object the child makes.
void ForgetObjectsAfterFork() {
    HandleTable *parents = table;
    table = new HandleTable;
    table->next = parents->next;
    table->released = parents->released;
    table->inherited = parents;
}

HANDLE InsertObject(std::shared_ptr<Object> object) {
    HandleTable *table = Table();
    std::lock_guard<std::mutex> guard(table->lock);
    if (table->released)
        return nullptr;
    uintptr_t id = table->next;
    table->next += 4; // multiples of 4, as Win32 handles are
    table->objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind) {
    HandleTable *table = Table();
    std::lock_guard<std::mutex> guard(table->lock);
    auto found = table->objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table->objects.end() || found->second->kind != kind)
        return nullptr;
    return found->second;
}

std::shared_ptr<Object> RemoveObject(HANDLE handle) {
    HandleTable *table = Table();
    std::lock_guard<std::mutex> guard(table->lock);
    auto found = table->objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table->objects.end())
        return nullptr;
    std::shared_ptr<Object> object = std::move(found->second);
    table->objects.erase(found);
    return object;
}

} // namespace posix
