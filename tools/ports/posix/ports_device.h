// The one place the tools open a port's tty: the way the library opens it
// (read-write, no controlling terminal, not waiting for carrier) and with the
// exclusive lock it takes, so that what would stop the library stops this
// first. Nothing about the line is changed.
#ifndef TAVREL_PORTS_DEVICE_H
#define TAVREL_PORTS_DEVICE_H

#include "../ports.h"

#include <string>

// PORT_FREE, PORT_MISSING, PORT_BUSY, PORT_DENIED, PORT_NOT_SERIAL or
// PORT_UNREADABLE. *error is the errno of a failed open, 0 when the open
// succeeded (a file that is not a tty, a lock another process holds). With
// fd, a free device stays open there for the caller to close (-1 otherwise);
// without, it is closed again.
PortState OpenDevice(const std::string &path, int *error, int *fd = nullptr);

// The library's mapping of a COM number: TAVRELCOM_COM<n>, else
// /dev/ttyS<n-1>; empty for COM0 unmapped, which has no default. how, when
// given, says which applied.
std::string ComDevicePath(unsigned port, std::string *how = nullptr);

// Whether a mapping names a network port (rfc2217://, tcp://) rather than a
// tty: it has no file to open or lock, and the server holds its line.
bool IsNetworkPort(const std::string &path);

// Why OpenDevice did not find the device free: the system's text for a
// failed open, else what the open found.
std::string DeviceReason(PortState state, int error);

#endif
