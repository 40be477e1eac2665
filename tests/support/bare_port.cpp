/*
 * Makes registered port records without opening a device, and lets tests reach into the queues of
 * any record. MakeBarePort pairs with FreeBarePort, while RecordOf only borrows.
 */
#include "bare_port.h"

#include "engine/instance.h"
#include "engine/transfer_queue.h"
#include "engine/port_list.h"

#include <cstring>
#include <new>

PortInstance *MakeBarePort() {
    PortInstance *instance = SetUpPortRecord(nullptr);
    if (instance != nullptr) {
        RegisterPort(instance);
        // The registration stays after this, so the handle can still be looked up until TakePort.
        ReleasePort(instance); // the opener's hold
    }
    return instance;
}

void FreeBarePort(PortInstance *instance) {
    PortInstance *taken = TakePort(instance->handle);
    // The record is released only if TakePort still found the handle.
    if (taken != nullptr)
        ReleasePortRecord(taken);
}

// The test keeps the port open while it looks at the record.
PortInstance *RecordOf(void *handle) {
    PortInstance *instance = AcquirePort(handle);
    if (instance != nullptr)
        ReleasePort(instance);
    return instance;
}

void FeedReceived(PortInstance *instance, const std::string &bytes) {
    TransferQueue *queue = instance->receiveQueue;
    uint32_t old = queue->count.load();
    // The bytes go in behind the queued ones before AppendReceived is told of them; they must fit
    // in the remaining space.
    memcpy(queue->data + old, bytes.data(), bytes.size());
    AppendReceived(instance, old, uint32_t(bytes.size()));
}

void EmptyReceived(PortInstance *instance) {
    EnterCriticalSection(&instance->lock);
    DropFront(instance->receiveQueue, QUEUE_CAPACITY);
    LeaveCriticalSection(&instance->lock);
}

std::string ReceiveQueueText(PortInstance *instance) {
    TransferQueue *queue = instance->receiveQueue;
    // The length comes from count, so NUL bytes within the queue are kept.
    return std::string(reinterpret_cast<char *>(queue->data), queue->count.load());
}

std::string TransmitQueueText(PortInstance *instance) {
    TransferQueue *queue = instance->transmitQueue;
    return std::string(reinterpret_cast<char *>(queue->data), queue->count.load());
}
