// Why the library could not open a port: the same exclusive open of the
// device, and the system's answer to it.
#include "../term_platform.h"

#include <windows.h>

PortProbe ProbePort(unsigned port, std::string *detail) {
    std::string name = "\\\\.\\COM" + std::to_string(port);
    HANDLE device = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
        CloseHandle(device);
        *detail = name + " opens on its own";
        return PROBE_FREE;
    }
    DWORD error = GetLastError();
    *detail = name + ": " + SystemErrorText(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PROBE_NO_DEVICE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return PROBE_BUSY; // what Windows answers for a port in use
    default:
        return PROBE_OTHER;
    }
}
