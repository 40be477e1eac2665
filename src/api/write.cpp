#include "TavrelCOM.h"
#include "engine/transfer_queue.h"
#include "engine/port_list.h"

#include <cstring>

int TAVRELCOM_API TavrelCOMWriteBinary(void *handle, const void *bytes,
                                       unsigned int length) noexcept {
    if (bytes == nullptr && length != 0)
        return 0;
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return 0;
    return AppendTransmit(instance, static_cast<const unsigned char *>(bytes), length);
}

int TAVRELCOM_API TavrelCOMWrite(void *handle, const char *text) noexcept {
    if (text == nullptr)
        return 0;
    size_t length = strlen(text);
    if (length > QUEUE_CAPACITY)
        return 0; // can never fit, and must not be cut to 32 bits
    return TavrelCOMWriteBinary(handle, text, unsigned(length));
}
