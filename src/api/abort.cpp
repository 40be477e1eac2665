// TavrelCOMAbort: a handle that is not registered is ignored.
#include "TavrelCOM.h"
#include "engine/abort_output.h"
#include "engine/port_list.h"

void TAVRELCOM_API TavrelCOMAbort(void *handle) noexcept {
    PortInstance *instance = LookupPort(handle);
    if (instance != nullptr)
        AbortOutput(instance);
}
