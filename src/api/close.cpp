// TavrelCOMClose: a handle that is not registered is ignored.
#include "TavrelCOM.h"
#include "engine/instance.h"
#include "engine/port_list.h"

void TAVRELCOM_API TavrelCOMClose(void *handle) noexcept {
    PortInstance *instance = LookupPort(handle);
    if (instance != nullptr)
        ClosePortInstance(instance);
}
