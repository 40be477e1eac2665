// The one place the tools open a port's device: \\.\COMn, read-write and
// exclusive as the library opens it, so that what would stop the library
// stops this first. Nothing about the line is changed.
#ifndef TAVREL_PORTS_DEVICE_H
#define TAVREL_PORTS_DEVICE_H

#include "../ports.h"

#include <windows.h>

#include <string>

// "\\.\COMn", the name that reaches every COM number, COM10 and up too.
std::string ComDeviceName(unsigned port);

// PORT_FREE, PORT_MISSING, PORT_BUSY or PORT_UNREADABLE. *error is the
// Win32 code of a failed open, else 0. With device, a free port stays open
// there for the caller to close (INVALID_HANDLE_VALUE otherwise); without,
// it is closed again.
PortState OpenDevice(unsigned port, DWORD *error, HANDLE *device = nullptr);

#endif
