#include "open_port.h"

#include "TavrelCOM.h"
#include "engine/instance.h"
#include "engine/port_list.h"
#include "identify.h"
#include "line_settings.h"

namespace {

const DWORD OPENING_BAUD = 9600;

// Reads return at once with what has arrived; writes have no time-out.
HANDLE OpenDevice(unsigned int portNumber) {
    char path[] = "\\\\.\\COM0";
    path[sizeof path - 2] = char('0' + portNumber);
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return nullptr;
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(port, &timeouts) || !ConfigureLine(port, OPENING_BAUD, FLOW_XONXOFF)) {
        CloseHandle(port);
        return nullptr;
    }
    return port;
}

} // namespace

// The open holds the record acquired until its end, so that not even a close
// of a guessed handle can free it under the identification.
void *OpenPort(unsigned int portNumber, const char *name, const char *trailer) {
    HANDLE port = OpenDevice(portNumber);
    if (port == nullptr)
        return nullptr;
    bool portTaken = false;
    PortInstance *instance = CreatePortInstance(port, &portTaken);
    if (instance == nullptr) {
        if (!portTaken)
            CloseHandle(port);
        return nullptr;
    }
    if (!IdentifyInstrument(instance, name, trailer)) {
        CloseAsOpener(instance);
        return nullptr;
    }
    void *handle = instance->handle;
    ReleasePort(instance);
    return handle;
}
