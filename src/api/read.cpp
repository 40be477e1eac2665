// TavrelCOMRead and TavrelCOMReadBinary.
//
// Two cases the line rules leave open are settled here: a capacity of 0 (or a
// NULL buffer) cannot even hold the terminator, so the call returns 0 and
// touches neither the buffer nor the queue; a queue holding only line ends
// loses them all and the call reports no line (0), re-arming the receive
// message like any other read that finds no complete line.
#include "TavrelCOM.h"
#include "engine/host_reads.h"
#include "engine/port_list.h"

int TAVRELCOM_API TavrelCOMRead(void *handle, char *out, unsigned int capacity) noexcept {
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    int delivered = ReadLineFromQueue(instance, out, capacity);
    ReleasePort(instance);
    return delivered;
}

unsigned int TAVRELCOM_API TavrelCOMReadBinary(void *handle, void *out,
                                               unsigned int capacity) noexcept {
    if (out == nullptr || capacity == 0)
        return 0;
    PortInstance *instance = AcquirePort(handle);
    if (instance == nullptr)
        return 0;
    uint32_t delivered = ReadBlockFromQueue(instance, static_cast<unsigned char *>(out), capacity);
    ReleasePort(instance);
    return delivered;
}
