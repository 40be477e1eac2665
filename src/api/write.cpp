// TavrelCOMWriteBinary and TavrelCOMWrite.
#include "TavrelCOM.h"
#include "engine/port_list.h"
#include "engine/transfer_queue.h"

#include <cstring>

int TAVRELCOM_API TavrelCOMWriteBinary(void *handle, const void *bytes,
                                       unsigned int length) noexcept {
    if (bytes == nullptr && length != 0)
        return 0;
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    int queued = AppendTransmit(instance, static_cast<const unsigned char *>(bytes), length);
    ReleasePort(instance);
    return queued;
}

// The text is not looked at before the handle has been found, and never
// beyond one byte more than the queue can take: a text that long is refused
// whatever follows.
int TAVRELCOM_API TavrelCOMWrite(void *handle, const char *text) noexcept {
    if (text == nullptr)
        return 0;
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    size_t length = strnlen(text, QUEUE_CAPACITY + 1);
    int queued = 0;
    if (length <= QUEUE_CAPACITY)
        queued = AppendTransmit(instance, reinterpret_cast<const unsigned char *>(text),
                                uint32_t(length));
    ReleasePort(instance);
    return queued;
}
