// Why the library could not open a port, found by opening its tty the way
// the library does: the same name mapping, the same exclusive lock.
#include "../term_platform.h"

#include "posix/ports_device.h"

PortState ProbePort(unsigned port, std::string *detail) {
    std::string path = ComDevicePath(port, detail);
    if (path.empty())
        return PORT_MISSING;
    int error = 0;
    PortState state = OpenDevice(path, &error);
    if (state == PORT_BUSY && error == 0)
        *detail += ": locked by another process";
    else if (state != PORT_FREE)
        *detail += ": " + DeviceReason(state, error);
    return state;
}
