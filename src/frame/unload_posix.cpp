// The POSIX counterpart of the DLL's process detach: when the library is
// unloaded or the process exits normally, every port still open is closed,
// newest first.
#include "engine/instance.h"

namespace {

__attribute__((destructor)) void CloseOpenPortsAtUnload() { CloseAllPorts(); }

} // namespace
