// The POSIX counterpart of the DLL's process detach: when the library is
// unloaded or the process exits normally, every port still open is closed,
// newest first, and then the objects the host still holds are released.
//
// A forked child shares the parent's descriptors (the stop events, the ttys
// with their locks), but none of the parent's ports or objects is the
// child's, as no handle crosses into another process on Windows: the child
// forgets them all without touching them, so every inherited handle is
// unknown to it and its exit closes only what it opened itself.
//
// The first object the library makes calls WatchProcessEnd, which keeps this
// file in every program linked with the static library.
#include "engine/instance.h"
#include "engine/port_list.h"
#include "platform/posix/objects.h"

namespace {

void ForgetInheritedPorts() {
    ForgetPortsAfterFork();
    posix::ForgetObjectsAfterFork();
}

__attribute__((destructor)) void CloseOpenPortsAtUnload() {
    CloseAllPorts();
    posix::ReleaseHandleTable();
}

} // namespace

void posix::WatchProcessEnd() {
    pthread_atfork(nullptr, nullptr, ForgetInheritedPorts);
}
