// Linux: besides the "\\.\COM<n>" names of the port mapping, a tty is named
// by its absolute path (/dev/ttyUSB0, a /dev/serial/by-id link, a pty), and
// a network port by rfc2217://HOST:PORT or tcp://HOST:PORT.
#include "platform/device_names.h"

#include "net.h"

#include <climits>
#include <cstring>

size_t LongestDeviceName() {
    return PATH_MAX - 1;
}

bool IsSystemDevicePath(const char *name) {
    return name[0] == '/' || strncmp(name, "\\\\.\\", 4) == 0 || posix::IsNetworkName(name);
}
