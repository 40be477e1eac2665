#ifndef TAVRELCOM_POSIX_COMM_H
#define TAVRELCOM_POSIX_COMM_H

#include "objects.h"

#include <string>

namespace posix {

// The tty for a Win32 device name ("\\.\COM3", "COM3"); empty when the name
// is not a COM port or the port has no device.
std::string DevicePathFor(const char *name);

std::shared_ptr<DeviceObject> FindDevice(HANDLE handle);

// The defaults a freshly opened port reports for what termios cannot hold.
DCB DefaultDcb();

} // namespace posix

#endif
