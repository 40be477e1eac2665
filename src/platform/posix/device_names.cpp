// Linux: besides the "\\.\COM<n>" names of the port mapping, a tty is named
// by its absolute path (/dev/ttyUSB0, a /dev/serial/by-id link, a pty).
#include "platform/device_names.h"

#include <climits>
#include <cstring>

size_t LongestDeviceName() {
    return PATH_MAX - 1;
}

bool IsSystemDevicePath(const char *name) {
    return name[0] == '/' || strncmp(name, "\\\\.\\", 4) == 0;
}
