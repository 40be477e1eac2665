// Why the library could not open a port, found by opening its tty the way
// the library does: the same name mapping, the same exclusive lock.
#include "TavrelCOM.h"
#include "../term_platform.h"

#include "posix/ports_device.h"

PortState ProbePort(const TermOptions &options, unsigned openError, std::string *detail) {
    std::string path = options.device;
    if (options.hasNumber) {
        path = ComDevicePath(options.port, detail);
        if (path.empty())
            return PORT_MISSING;
    } else {
        *detail = path;
    }
    // A network port has no file to look at: the library's word is all.
    if (IsNetworkPort(path))
        return openError == OPEN_ERROR_BUSY ? PORT_BUSY : PORT_FREE;
    int error = 0;
    PortState state = OpenDevice(path, &error);
    if (state == PORT_BUSY && error == 0)
        *detail += ": locked by another process";
    else if (state != PORT_FREE)
        *detail += ": " + DeviceReason(state, error);
    return state;
}
