#include "open_port.h"

#include "TavrelCOM.h"
#include "device_name.h"
#include "engine/instance.h"
#include "engine/port_list.h"
#include "identify.h"
#include "line_settings.h"

namespace {

const DWORD OPENING_BAUD = 9600;

// A call that failed without saying why still fails the open with a code.
DWORD LastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

// Reads return at once with what has arrived; writes have no time-out. A
// line set elsewhere is left as it is.
HANDLE OpenDevice(const char *path, DWORD *error) {
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        *error = LastErrorOr(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    SetLastError(0);
    if (!SetCommTimeouts(port, &timeouts) ||
        (!ConfigureLine(port, OPENING_BAUD, FLOW_XONXOFF) && !LineSetElsewhere(port))) {
        *error = LastErrorOr(ERROR_GEN_FAILURE);
        CloseHandle(port);
        return nullptr;
    }
    return port;
}

} // namespace

// The open holds the record acquired until its end, so that not even a close
// of a guessed handle can free it under the identification.
void *OpenPort(const char *device, const char *name, const char *trailer, DWORD *error) {
    DevicePath path{};
    if (!ResolveDeviceName(device, &path)) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    HANDLE port = OpenDevice(path.path, error);
    if (port == nullptr)
        return nullptr;
    bool portTaken = false;
    SetLastError(0);
    PortInstance *instance = CreatePortInstance(port, &portTaken);
    if (instance == nullptr) {
        *error = LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
        if (!portTaken)
            CloseHandle(port);
        return nullptr;
    }
    DWORD refusal = IdentifyInstrument(instance, name, trailer);
    if (refusal != 0) {
        *error = refusal;
        CloseAsOpener(instance);
        return nullptr;
    }
    *error = 0;
    void *handle = instance->handle;
    ReleasePort(instance);
    return handle;
}
