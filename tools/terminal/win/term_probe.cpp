// Why the library could not open a port: the same exclusive open of the
// device, and the system's answer to it.
#include "../term_platform.h"

#include "win/ports_device.h"

PortState ProbePort(unsigned port, std::string *detail) {
    std::string name = ComDeviceName(port);
    DWORD error = 0;
    PortState state = OpenDevice(port, &error);
    *detail =
        state == PORT_FREE ? name + " opens on its own" : name + ": " + SystemErrorText(error);
    return state;
}
