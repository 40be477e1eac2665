// TavrelCOMSetParam: the line template with the host's rate and flow selector.
#include "TavrelCOM.h"
#include "engine/port_list.h"
#include "setup/line_settings.h"

int TAVRELCOM_API TavrelCOMSetParam(void *handle, unsigned int baud, unsigned int flow) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    int accepted = ConfigureLine(instance->port, baud, flow);
    ReleasePort(instance);
    return accepted;
}
