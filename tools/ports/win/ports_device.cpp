/*
 * Makes one open attempt on a port's device name and turns its outcome into a port state, giving
 * the handle only to a caller that passed somewhere to put it.
 */
#include "ports_device.h"

std::string ComDeviceName(unsigned port) {
    return "\\\\.\\COM" + std::to_string(port);
}

PortState OpenDevice(unsigned port, DWORD *error, HANDLE *device) {
    if (device != nullptr)
        *device = INVALID_HANDLE_VALUE;
    *error = 0;
    // Share mode 0 makes the open fail while another handle to the port exists.
    HANDLE opened = CreateFileA(ComDeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE) {
        if (device != nullptr)
            *device = opened;
        else
            CloseHandle(opened);
        return PORT_FREE;
    }
    *error = GetLastError();
    switch (*error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PORT_MISSING;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return PORT_BUSY; // what Windows answers for a port in use
    default:
        return PORT_UNREADABLE;
    }
}
