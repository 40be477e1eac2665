// Windows: a device name goes to CreateFileA through the "\\.\" namespace,
// within MAX_PATH.
#include "platform/device_names.h"

#include "platform/platform.h"

#include <cstring>

size_t LongestDeviceName() {
    return MAX_PATH - 1;
}

bool IsSystemDevicePath(const char *name) {
    return strncmp(name, "\\\\.\\", 4) == 0;
}
