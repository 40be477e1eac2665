// What the system's CreateFileA takes as a device name besides COM<n>.
#ifndef TAVRELCOM_DEVICE_NAMES_H
#define TAVRELCOM_DEVICE_NAMES_H

#include <cstddef>

// The longest device name CreateFileA takes, in characters.
size_t LongestDeviceName();

// Whether the name is a path the system opens as it is: "\\.\..." names, and
// on Linux absolute paths too.
bool IsSystemDevicePath(const char *name);

#endif
