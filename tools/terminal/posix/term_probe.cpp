// Why the library could not open a port, found by opening its tty the way
// the library does: the same name mapping, the same exclusive lock.
#include "../term_platform.h"

#include "posix/ports_device.h"

PortState ProbePort(const TermOptions &options, unsigned, std::string *detail) {
    std::string path = options.device;
    if (options.hasNumber) {
        path = ComDevicePath(options.port, detail);
        if (path.empty())
            return PORT_MISSING;
    } else {
        *detail = path;
    }
    int error = 0;
    PortState state = OpenDevice(path, &error);
    if (state == PORT_BUSY && error == 0)
        *detail += ": locked by another process";
    else if (state != PORT_FREE)
        *detail += ": " + DeviceReason(state, error);
    return state;
}
