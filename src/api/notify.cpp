// TavrelCOMAttachEvent, TavrelCOMAttachMsg, TavrelCOMGetError: the host's
// side of the notification targets and the error latch.
#include "TavrelCOM.h"
#include "engine/notify.h"
#include "engine/port_list.h"

int TAVRELCOM_API TavrelCOMAttachEvent(void *handle, unsigned int selector, void *event) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    // Each selector bit picks a slot, so one event can fill several, and a null event empties
    // them. The call returns only once no worker is still signalling.
    AttachEvents(instance, selector, event);
    ReleasePort(instance);
    return 1;
}

int TAVRELCOM_API TavrelCOMAttachMsg(void *handle, void *window, unsigned int message,
                                     unsigned int flags) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    // The old target is replaced whole, so flags of 0 stop the messages.
    AttachMessage(instance, static_cast<HWND>(window), message, flags);
    ReleasePort(instance);
    return 1;
}

unsigned int TAVRELCOM_API TavrelCOMGetError(void *handle) noexcept {
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return ERROR_INVALID_HANDLE;
    // Fetching clears the latch, which keeps the first error: after 5 and then 6, this gives 5 and
    // the next call 0.
    uint32_t error = TakeLastError(instance);
    ReleasePort(instance);
    return error;
}
