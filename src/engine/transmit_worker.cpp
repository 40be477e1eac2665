// A transmit pass: the whole queue is handed to the device in one write, from
// a private copy, and only what was written is removed afterwards.
#include "notify.h"
#include "transfer_queue.h"
#include "workers.h"

namespace {

// Whether a close or an abort has come since the bytes were staged.
bool Overtaken(PortInstance *instance, uint32_t generation) {
    return WaitForSingleObject(instance->stopEvent, 0) == WAIT_OBJECT_0 ||
           TransmitGenerationChanged(instance, generation);
}

// A close or an abort that ran while the write was being issued purged
// nothing; the write then cancels itself, so that it neither holds up the
// close nor stays queued in the driver ahead of the abort's ESC.
void CancelIfOvertaken(PortInstance *instance, uint32_t generation) {
    if (Overtaken(instance, generation)) {
        PurgeComm(instance->port, PURGE_TXABORT);
        SetLastError(ERROR_IO_PENDING);
    }
}

} // namespace

void TransmitPass(PortInstance *instance, OVERLAPPED *overlapped) {
    if (instance->transmitQueue->count.load() == 0)
        return;
    uint32_t generation = 0;
    uint32_t size = StageTransmit(instance, &generation);
    if (size == 0 || Overtaken(instance, generation))
        return; // the abort's ESC, or nothing, on the next pass
    overlapped->Offset = 0;
    overlapped->OffsetHigh = 0;
    DWORD n = 0;
    BOOL done = WriteFile(instance->port, instance->transmitStaging, size, &n, overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING)
        CancelIfOvertaken(instance, generation);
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
