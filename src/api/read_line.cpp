// TavrelCOMRead: one text line out of the receive queue.
//
// Two cases the line rules leave open are settled here: a capacity of 0 (or a
// NULL buffer) cannot even hold the terminator, so the call returns 0 and
// touches neither the buffer nor the queue; a queue holding only line ends
// loses them all and the call reports no line (0), re-arming the receive
// message like any other read that finds no complete line.
#include "TavrelCOM.h"
#include "engine/transfer_queue.h"
#include "engine/port_list.h"

namespace {

// One scan of the queue. 1 when a line (or a piece) was delivered; 0 when no
// complete line is queued, with *scanned the count the scan saw.
int TakeLine(PortInstance *instance, char *out, unsigned int capacity, uint32_t *scanned) {
    TransferQueue *queue = instance->receiveQueue;
    uint32_t i = 0; // bytes taken from the front of the queue
    uint32_t p = 0; // next position in out
    bool lineEnded = false;
    while (i < queue->count.load()) {
        unsigned char c = queue->data[i++];
        out[p] = char(c);
        if (IsLineEnd(c)) {
            if (p > 0) {
                out[p++] = '\r';
                lineEnded = true;
                break;
            }
            ConsumeLine(instance, 1); // line ends in front of text are skipped
            i = 0;
            continue;
        }
        ++p;
        if (i >= capacity)
            break;
    }
    if (i > 0)
        --p; // the last byte stored
    if (lineEnded) {
        out[p] = '\0';
        ConsumeLine(instance, i);
        return 1;
    }
    if (i == capacity) {
        // Buffer full: the host gets capacity - 1 bytes, the last one goes back.
        out[p] = '\0';
        ConsumeLine(instance, i - 1);
        return 1;
    }
    if (i == QUEUE_CAPACITY) {
        // A full queue without any line end is delivered whole so that
        // reading can go on.
        out[QUEUE_CAPACITY] = '\0';
        ConsumeLine(instance, QUEUE_CAPACITY);
        return 1;
    }
    *scanned = i;
    return 0;
}

} // namespace

int TAVRELCOM_API TavrelCOMRead(void *handle, char *out, unsigned int capacity) noexcept {
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    PortInstance *instance = LookupPort(handle);
    if (instance == nullptr)
        return 0;
    for (;;) {
        uint32_t scanned = 0;
        if (TakeLine(instance, out, capacity, &scanned))
            return 1;
        out[0] = '\0';
        instance->receiveNotified.store(0);
        // Bytes that arrived after the scan but before the latch was cleared
        // found it still set and were not announced: look at them now, or a
        // host driven by messages would wait for the next arrival.
        if (instance->receiveQueue->count.load() == scanned)
            return 0;
    }
}
