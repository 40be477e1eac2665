// A transmit pass: the whole queue is handed to the device in one write, from
// a private copy, and only what was written is removed afterwards.
#include "notify.h"
#include "transfer_queue.h"
#include "workers.h"

void TransmitPass(PortInstance *instance, OVERLAPPED *overlapped) {
    if (instance->transmitQueue->count.load() == 0)
        return;
    uint32_t generation = 0;
    uint32_t size = StageTransmit(instance, &generation);
    if (size == 0)
        return;
    overlapped->Offset = 0;
    overlapped->OffsetHigh = 0;
    DWORD n = 0;
    BOOL done = WriteFile(instance->port, instance->transmitStaging, size, &n, overlapped);
    bool failed = false;
    DWORD error = FinishTransfer(instance->port, done, overlapped, &n, &failed);
    if (error != 0) {
        ApplyErrorRule(instance, error); // the bytes stay queued and are offered again
        return;
    }
    uint32_t left = 0;
    if (RemoveTransmitted(instance, n, generation, &left) && left == 0)
        ApplyTxEmptyRule(instance);
}
