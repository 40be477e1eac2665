// The transmit worker: a pass whenever bytes are queued (every append sets
// the wake event), so an empty queue is waited on without a time-out; bytes
// left queued by a failed write are offered again on a timed pass. A pass
// hands the whole queue to the device in one write, from a private copy, and
// removes only what was written afterwards.
#include "notify.h"
#include "transfer_queue.h"
#include "workers.h"

namespace {

// Stages the queue and issues the write as one step under the port's lock,
// so that an abort (which holds the lock throughout) comes either before the
// staging or after the write was handed to the device, where its purge
// cancels it. Issuing an overlapped write does not block. Returns the staged
// size, 0 when there was nothing to send; *issueError is WriteFile's error
// when it returned FALSE.
uint32_t IssueWrite(PortInstance *instance, OVERLAPPED *overlapped, uint32_t *generation,
                    BOOL *done, DWORD *issueError, DWORD *n) {
    EnterCriticalSection(&instance->lock);
    uint32_t size = StageTransmit(instance, generation);
    if (size != 0) {
        overlapped->Offset = 0;
        overlapped->OffsetHigh = 0;
        *done = WriteFile(instance->port, instance->transmitStaging, size, n, overlapped);
        if (!*done)
            *issueError = GetLastError();
    }
    LeaveCriticalSection(&instance->lock);
    return size;
}

// Completes the write that WriteFile answered with started, leaving
// issueError (its GetLastError) when it returned FALSE: 0 with *n bytes, or
// the Win32 error code.
DWORD FinishWrite(HANDLE port, BOOL started, DWORD issueError, OVERLAPPED *overlapped, DWORD *n) {
    if (started)
        return 0;
    if (issueError != ERROR_IO_PENDING)
        return issueError;
    if (GetOverlappedResult(port, overlapped, n, TRUE))
        return 0;
    return GetLastError();
}

// A close that ran while the write was being issued purged and cancelled
// nothing; the write then cancels itself rather than hold the close up until
// its bound.
void CancelIfClosing(PortInstance *instance, OVERLAPPED *overlapped) {
    if (Stopping(instance)) {
        PurgeComm(instance->port, PURGE_TXABORT);
        CancelIoEx(instance->port, overlapped);
    }
}

} // namespace

bool TransmitPass(PortInstance *instance, OVERLAPPED *overlapped) {
    if (instance->transmitQueue->count.load() == 0)
        return false;
    uint32_t generation = 0;
    BOOL done = FALSE;
    DWORD issueError = 0;
    DWORD n = 0;
    if (IssueWrite(instance, overlapped, &generation, &done, &issueError, &n) == 0)
        return false;
    if (!done && issueError == ERROR_IO_PENDING)
        CancelIfClosing(instance, overlapped);
    DWORD error = FinishWrite(instance->port, done, issueError, overlapped, &n);
    if (error != 0) {
        // The bytes stay queued and are offered again on the next timed pass.
        ApplyErrorRule(instance, error);
        return false;
    }
    uint32_t left = 0;
    bool removed = RemoveTransmitted(instance, n, generation, &left);
    if (removed && left == 0)
        ApplyTxEmptyRule(instance);
    return n != 0 && left != 0;
}

DWORD WINAPI TransmitWorker(LPVOID argument) {
    PortInstance *instance = static_cast<PortInstance *>(argument);
    HANDLE completion = MakeWorkerEvent(instance, instance->transmitReady);
    if (completion == nullptr)
        return 0;
    ReportRunning(instance->transmitReady);
    OVERLAPPED overlapped{};
    overlapped.hEvent = completion;
    instance->transmitOverlapped.store(&overlapped);
    bool more = false;
    for (;;) {
        bool empty = instance->transmitQueue->count.load() == 0;
        DWORD bound = more ? 0 : QuietBound(instance, empty);
        instance->transmitWaitBound.store(bound);
        if (WaitForStopOr(instance, instance->transmitWake, bound) == Wake::Stop)
            break;
        more = TransmitPass(instance, &overlapped);
    }
    CloseHandle(completion);
    return EndWorker(instance, &PortInstance::transmitThread);
}
