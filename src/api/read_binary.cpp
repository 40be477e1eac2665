/*
 * Copies bytes from the front of the receive queue to the host without waiting for more, and
 * re-arms the receive message when the queue is found empty afterwards.
 */
#include "TavrelCOM.h"
#include "engine/transfer_queue.h"
#include "engine/port_list.h"

#include <cstring>

unsigned int TAVRELCOM_API TavrelCOMReadBinary(void *handle, void *out,
                                               unsigned int capacity) noexcept {
    if (out == nullptr || capacity == 0)
        return 0;
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return 0;
    TransferQueue *queue = instance->receiveQueue;
    uint32_t count = queue->count.load();
    // With 10 bytes queued and a capacity of 4, copied is 4.
    uint32_t copied = count < capacity ? count : capacity;
    if (copied == 0)
        return 0;
    memcpy(out, queue->data, copied);
    ConsumeReceived(instance, copied);
    if (queue->count.load() == 0)
        instance->receiveNotified.store(0);
    return copied;
}
