// TavrelCOMAbort: a handle that is not open is ignored.
#include "TavrelCOM.h"
#include "engine/abort_output.h"
#include "engine/port_list.h"

void TAVRELCOM_API TavrelCOMAbort(void *handle) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return;
    AbortOutput(instance);
    ReleasePort(instance);
}
