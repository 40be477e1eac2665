/*
 * Keeps each queue as a flat array whose front stays at offset 0, so removal shifts the remaining
 * bytes and appending writes at count. Sent bytes are first queued, then staged as a copy, and
 * leave the queue only after the write has finished. Received bytes already lie in the queue's
 * free area when AppendReceived counts them in. Functions here that enter the port's lock may be
 * called with it held, since a critical section can be re-entered by its owner.
 */
#include "transfer_queue.h"

#include <cstring>

// Never more than the queue holds, whatever the caller asks.
void DropFront(TransferQueue *queue, uint32_t n) {
    uint32_t count = queue->count.load();
    if (n > count)
        n = count;
    // With count 10 and n 4, six bytes move from offset 4 to 0; the ranges overlap, hence memmove.
    if (n != count)
        memmove(queue->data, queue->data + n, count - n);
    queue->count.store(count - n);
}

namespace {

void FastPolling(PortInstance *instance) {
    instance->pollInterval.store(FAST_POLL_MS);
}

} // namespace

uint32_t SkipLineEnds(const TransferQueue *queue, uint32_t n) {
    uint32_t count = queue->count.load();
    while (n < count && IsLineEnd(queue->data[n]))
        ++n;
    return n;
}

int QueueTransmit(PortInstance *instance, const unsigned char *bytes, uint32_t length) {
    TransferQueue *queue = instance->transmitQueue;
    int appended = 0;
    EnterCriticalSection(&instance->lock);
    uint32_t count = queue->count.load();
    // Comparing with the free space avoids the wrap that count + length could suffer for a huge
    // length. At count 4000, 96 bytes fit and 97 are refused with the queue unchanged.
    if (QUEUE_CAPACITY - count >= length) {
        if (length != 0)
            memcpy(queue->data + count, bytes, length);
        queue->count.store(count + length);
        appended = 1;
    }
    LeaveCriticalSection(&instance->lock);
    return appended;
}

void WakeTransmitWorker(PortInstance *instance) {
    SetEvent(instance->transmitWake);
}

int AppendTransmit(PortInstance *instance, const unsigned char *bytes, uint32_t length) {
    int appended = QueueTransmit(instance, bytes, length);
    if (appended && length != 0)
        WakeTransmitWorker(instance);
    return appended;
}

void EmptyTransmit(PortInstance *instance) {
    EnterCriticalSection(&instance->lock);
    instance->transmitQueue->count.store(0);
    ++instance->transmitGeneration;
    LeaveCriticalSection(&instance->lock);
}

void RoomMade(PortInstance *instance, uint32_t count, uint32_t removed) {
    if (count >= QUEUE_CAPACITY && removed != 0)
        SetEvent(instance->receiveWake);
}

// The host may have removed bytes while the read ran; the new bytes then
// move down so that they follow the remaining ones without a gap.
void AppendReceived(PortInstance *instance, uint32_t old, uint32_t n) {
    TransferQueue *queue = instance->receiveQueue;
    EnterCriticalSection(&instance->lock);
    uint32_t count = queue->count.load();
    // If the read began at old = 100 and the host then took 30 bytes, count is 70 and the new
    // bytes move from 100 to 70.
    if (count != old)
        memmove(queue->data + count, queue->data + old, n);
    queue->count.store(count + n);
    FastPolling(instance);
    LeaveCriticalSection(&instance->lock);
}

void RelaxPollInterval(PortInstance *instance) {
    EnterCriticalSection(&instance->lock);
    uint32_t interval = instance->pollInterval.load();
    // Tested again under the lock, because the caller's own test ran without it.
    if (interval < SLOW_POLL_MS)
        instance->pollInterval.store(interval + 1);
    LeaveCriticalSection(&instance->lock);
}

uint32_t StageTransmit(PortInstance *instance, uint32_t *generation) {
    TransferQueue *queue = instance->transmitQueue;
    EnterCriticalSection(&instance->lock);
    uint32_t count = queue->count.load();
    memcpy(instance->transmitStaging, queue->data, count);
    *generation = instance->transmitGeneration;
    LeaveCriticalSection(&instance->lock);
    return count;
}

bool RemoveTransmitted(PortInstance *instance, uint32_t n, uint32_t generation, uint32_t *left) {
    TransferQueue *queue = instance->transmitQueue;
    EnterCriticalSection(&instance->lock);
    // After a mismatch, any bytes now queued arrived after the staging, so n does not apply to
    // them.
    bool removed = generation == instance->transmitGeneration;
    if (removed)
        DropFront(queue, n); // never more than the queue holds
    FastPolling(instance);
    *left = queue->count.load();
    LeaveCriticalSection(&instance->lock);
    return removed;
}
