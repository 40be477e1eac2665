// The host's reads. Each one looks at the queue, copies and removes in one
// step under the port's lock, so two host threads reading one port (which
// hosts must not do) may split lines between them but can never remove more
// than the queue holds.
#include "host_reads.h"

#include "transfer_queue.h"

#include <cstring>

namespace {

// The text bytes from start on in front of the first line end, looking at no
// more than limit.
uint32_t TextLength(const TransferQueue *queue, uint32_t start, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && !IsLineEnd(queue->data[start + n]))
        ++n;
    return n;
}

// Under the lock. What a line read would take from position start on: the
// bytes delivered and the bytes removed; false when no line is there.
bool MeasureLine(const TransferQueue *queue, uint32_t start, uint32_t capacity, uint32_t *delivered,
                 uint32_t *removed) {
    uint32_t count = queue->count.load() - start;
    uint32_t limit = capacity < count ? capacity : count;
    uint32_t text = TextLength(queue, start, limit);
    if (text < limit) {
        // A complete line: its line end and every CR or LF behind it go too.
        *delivered = text;
        *removed = SkipLineEnds(queue, start + text) - start;
    } else if (text == capacity) {
        // Buffer full: the host gets capacity - 1 bytes, the rest stays queued.
        *delivered = *removed = capacity - 1;
    } else if (text == QUEUE_CAPACITY) {
        // A full queue without any line end is delivered whole so that
        // reading can go on.
        *delivered = *removed = QUEUE_CAPACITY;
    } else {
        return false;
    }
    return true;
}

// Under the lock. Line ends in front of text are dropped first, so that empty
// lines never reach the host while text follows them. 1 when a line or a
// piece was delivered; 0 with *seen the queue's count otherwise.
int TakeLine(PortInstance *instance, char *out, uint32_t capacity, uint32_t *seen) {
    TransferQueue *queue = instance->receiveQueue;
    DropFront(queue, SkipLineEnds(queue, 0));
    uint32_t delivered = 0;
    uint32_t removed = 0;
    if (!MeasureLine(queue, 0, capacity, &delivered, &removed)) {
        *seen = queue->count.load();
        return 0;
    }
    memcpy(out, queue->data, delivered);
    out[delivered] = '\0';
    DropFront(queue, removed);
    return 1;
}

} // namespace

int ReadLineFromQueue(PortInstance *instance, char *out, uint32_t capacity) {
    for (;;) {
        uint32_t seen = 0;
        EnterCriticalSection(&instance->lock);
        uint32_t before = instance->receiveQueue->count.load();
        int taken = TakeLine(instance, out, capacity, &seen);
        uint32_t removed = before - instance->receiveQueue->count.load();
        LeaveCriticalSection(&instance->lock);
        RoomMade(instance, before, removed);
        if (taken)
            return 1;
        out[0] = '\0';
        instance->receiveNotified.store(0);
        // Bytes that arrived after the look but before the latch was cleared
        // found it still set and were not announced: look at them now, or a
        // host driven by messages would wait for the next arrival.
        if (instance->receiveQueue->count.load() == seen)
            return 0;
    }
}

bool LineQueued(PortInstance *instance, uint32_t capacity) {
    TransferQueue *queue = instance->receiveQueue;
    uint32_t delivered = 0;
    uint32_t removed = 0;
    EnterCriticalSection(&instance->lock);
    bool queued = MeasureLine(queue, SkipLineEnds(queue, 0), capacity, &delivered, &removed);
    LeaveCriticalSection(&instance->lock);
    return queued;
}

// A read that empties the queue clears the latch before it leaves the lock:
// bytes the worker counts in after it then find the latch clear and are
// announced. The read takes one run of the queue in one step, so two readers
// of one port never get torn pieces.
uint32_t ReadBlockFromQueue(PortInstance *instance, unsigned char *out, uint32_t capacity) {
    TransferQueue *queue = instance->receiveQueue;
    EnterCriticalSection(&instance->lock);
    uint32_t count = queue->count.load();
    uint32_t copied = count < capacity ? count : capacity;
    memcpy(out, queue->data, copied);
    DropFront(queue, copied);
    if (copied != 0 && copied == count)
        instance->receiveNotified.store(0);
    LeaveCriticalSection(&instance->lock);
    RoomMade(instance, count, copied);
    return copied;
}

// The purge, the emptying and the latch's clearing hold the lock together,
// so no bytes the worker counts in land between them, and bytes counted in
// after it are announced, as after a block read that empties the queue. A
// read already taken from the driver but not yet counted in may still arrive
// afterwards, as a byte arriving during the call would.
void DiscardReceived(PortInstance *instance) {
    TransferQueue *queue = instance->receiveQueue;
    EnterCriticalSection(&instance->lock);
    uint32_t before = queue->count.load();
    PurgeComm(instance->port, PURGE_RXCLEAR);
    queue->count.store(0);
    instance->receiveNotified.store(0);
    LeaveCriticalSection(&instance->lock);
    RoomMade(instance, before, before);
}

uint32_t ReceiveQueued(const PortInstance *instance) {
    return instance->receiveQueue->count.load();
}

uint32_t TransmitQueued(const PortInstance *instance) {
    return instance->transmitQueue->count.load();
}
