// TavrelCOMGetInfo and TavrelCOMDiscardInput: what a host's serial API asks
// of a port besides lines and blocks. 0 for a handle that is not open.
#include "TavrelCOM.h"
#include "engine/host_reads.h"
#include "engine/port_list.h"
#include "setup/line_settings.h"

namespace {

unsigned int InfoOf(PortInstance *instance, unsigned int selector) {
    DWORD baud = 0;
    DWORD flow = 0;
    switch (selector) {
    case INFO_RECEIVE_QUEUED:
        return ReceiveQueued(instance);
    case INFO_TRANSMIT_QUEUED:
        return TransmitQueued(instance);
    case INFO_BAUD:
        return ReadLineSettings(instance->port, &baud, &flow) ? baud : 0;
    case INFO_FLOW:
        return ReadLineSettings(instance->port, &baud, &flow) ? flow : 0;
    default:
        return 0;
    }
}

} // namespace

unsigned int TAVRELCOM_API TavrelCOMGetInfo(void *handle, unsigned int selector) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    unsigned int value = InfoOf(instance, selector);
    ReleasePort(instance);
    return value;
}

int TAVRELCOM_API TavrelCOMDiscardInput(void *handle) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    DiscardReceived(instance);
    ReleasePort(instance);
    return 1;
}
