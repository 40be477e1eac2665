// Why the library could not open a port: the same exclusive open of a COM
// port's device and the system's answer to it; for any other name, the
// library's own code.
#include "../term_platform.h"

#include "win/ports_device.h"

namespace {

PortState StateOf(unsigned error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PORT_MISSING;
    case ERROR_ACCESS_DENIED:
        return PORT_BUSY; // what Windows answers for a port in use
    default:
        return PORT_UNREADABLE;
    }
}

} // namespace

PortState ProbePort(const TermOptions &options, unsigned error, std::string *detail) {
    if (!options.hasNumber) {
        *detail = options.device + ": " + SystemErrorText(error);
        return StateOf(error);
    }
    std::string name = ComDeviceName(options.port);
    DWORD systemError = 0;
    PortState state = OpenDevice(options.port, &systemError);
    *detail = state == PORT_FREE ? name + " opens on its own"
                                 : name + ": " + SystemErrorText(systemError);
    return state;
}
