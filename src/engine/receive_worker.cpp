// A receive pass: one read into all free space of the receive queue.
#include "notify.h"
#include "transfer_queue.h"
#include "workers.h"

void ReceivePass(PortInstance *instance, OVERLAPPED *overlapped) {
    TransferQueue *queue = instance->receiveQueue;
    uint32_t old = queue->count.load();
    if (old >= QUEUE_CAPACITY)
        return; // full: the bytes wait in the driver until the host makes room
    overlapped->Offset = 0;
    overlapped->OffsetHigh = 0;
    DWORD n = 0;
    BOOL done = ReadFile(instance->port, queue->data + old, QUEUE_CAPACITY - old, &n, overlapped);
    DWORD issueError = done ? 0 : GetLastError();
    bool failed = false;
    DWORD error = FinishTransfer(instance->port, done, issueError, overlapped, &n, &failed);
    if (failed) {
        // Clears the device's error state so that later reads can succeed.
        DWORD errors = 0;
        ClearCommError(instance->port, &errors, nullptr);
    }
    if (error != 0) {
        ApplyErrorRule(instance, error);
        n = 0; // a failing line relaxes to the slowest pace like a quiet one
    } else if (n > 0) {
        AppendReceived(instance, old, n);
        ApplyReceivedRule(instance);
    }
    if (n == 0 && instance->pollInterval.load() < SLOW_POLL_MS)
        RelaxPollInterval(instance);
}
