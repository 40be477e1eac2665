// The POSIX counterpart of the DLL's process detach: when the library is
// unloaded or the process exits normally, every port still open is closed,
// newest first.
#include "engine/instance.h"

namespace {

// Runs before the platform layer releases its objects (priority 101).
__attribute__((destructor(200))) void CloseOpenPortsAtUnload() {
    CloseAllPorts();
}

} // namespace
