// The two opens and why the last one failed. TavrelCOMOpen keeps its 0 to 9
// rule and then opens COM<n> by name, so both take the one sequence below.
#include "TavrelCOM.h"
#include "setup/open_port.h"

namespace {

// Per thread, as GetLastError: an open on one thread never hides another's
// reason. Only the opens set it.
thread_local DWORD openError = 0;

} // namespace

void *TAVRELCOM_API TavrelCOMOpenDevice(const char *device, const char *name,
                                        const char *trailer) noexcept {
    DWORD error = 0;
    void *handle = OpenPort(device, name, trailer, &error);
    openError = error;
    return handle;
}

void *TAVRELCOM_API TavrelCOMOpen(unsigned int portNumber, const char *name,
                                  const char *trailer) noexcept {
    if (portNumber > HIGHEST_PORT_NUMBER) {
        openError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    char device[] = "COM0";
    device[3] = char('0' + portNumber);
    return TavrelCOMOpenDevice(device, name, trailer);
}

unsigned int TAVRELCOM_API TavrelCOMOpenError() noexcept {
    return openError;
}
