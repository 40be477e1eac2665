// The receive worker: one read into all free space of the receive queue, and
// when the line is quiet, a wait for the first byte beside the stop event.
//
// Windows and Wine differ in how the opening's read time-outs behave: on
// Windows a read returns at once, possibly with nothing, and WaitCommEvent
// for EV_RXCHAR waits for the next byte; under Wine the read stays pending
// until a byte arrives and WaitCommEvent fails a moment after it was issued.
// So a pending read is waited for as it is, a read that found nothing is
// followed by WaitCommEvent, and a wait that fails is not issued again until
// the next timed pass. A kind of wait that has been seen to work on this
// port (it brought a byte, or it was still pending when a timed wait on it
// ran out) is waited on without a time-out; until then, and again after it
// failed, every wait ends after pollInterval at the latest, and such a quiet
// pass relaxes the interval. On the stop event the worker cancels its own
// transfer, so a close never has to terminate it.
#include "line_wait.h"
#include "notify.h"
#include "transfer_queue.h"
#include "workers.h"

namespace {

struct Receiver {
    PortInstance *instance;
    OVERLAPPED read;    // the read's completion event in hEvent
    OVERLAPPED arrival; // WaitCommEvent's, likewise
    DWORD arrivalMask;
    bool arrivalPending; // a WaitCommEvent is outstanding
    bool arrivalWaits;   // the port took the EV_RXCHAR mask
    // Seen to work on this port: a read that stays pending, WaitCommEvent.
    bool readWaitWorks;
    bool arrivalWaitWorks;
};

enum class Next { Read, Quiet, Stop };

// Every wait of the receive worker: the stop event or signal, for at most
// the poll interval unless the signal has been seen to work.
Wake ReceiveWait(PortInstance *instance, HANDLE signal, bool signalWorks) {
    DWORD bound = QuietBound(instance, signalWorks);
    instance->receiveWaitBound.store(bound);
    return WaitForStopOr(instance, signal, bound);
}

void QuietPass(PortInstance *instance) {
    if (instance->pollInterval.load() < SLOW_POLL_MS)
        RelaxPollInterval(instance);
}

void TakeBytes(PortInstance *instance, uint32_t old, DWORD n) {
    if (n == 0)
        return;
    AppendReceived(instance, old, n);
    WakeLineWaiter(instance);
    ApplyReceivedRule(instance);
}

// After a read that failed: clears the device's error state so that later
// reads can succeed; true when there is an error code to latch.
bool ClearFailedRead(PortInstance *instance, DWORD error) {
    DWORD errors = 0;
    ClearCommError(instance->port, &errors, nullptr);
    return error != 0;
}

// The rest of a pass without a way to wait for arrival: the stop event alone.
Next TimedWait(PortInstance *instance) {
    if (ReceiveWait(instance, nullptr, false) == Wake::Stop)
        return Next::Stop;
    return Next::Quiet;
}

// A WaitCommEvent that failed or ended without a byte is not trusted, nor
// issued again, before the next timed pass.
Next ArrivalWaitFailed(Receiver *receiver) {
    receiver->arrivalWaitWorks = false;
    return TimedWait(receiver->instance);
}

// Waits for the next byte after a read that found none.
Next WaitForArrival(Receiver *receiver) {
    PortInstance *instance = receiver->instance;
    if (!receiver->arrivalWaits)
        return TimedWait(instance);
    if (!receiver->arrivalPending) {
        receiver->arrivalMask = 0;
        receiver->arrival.Offset = 0;
        receiver->arrival.OffsetHigh = 0;
        if (WaitCommEvent(instance->port, &receiver->arrivalMask, &receiver->arrival)) {
            if (receiver->arrivalMask & EV_RXCHAR)
                return Next::Read;
            return ArrivalWaitFailed(receiver);
        }
        if (GetLastError() != ERROR_IO_PENDING)
            return ArrivalWaitFailed(receiver);
        receiver->arrivalPending = true;
    }
    // A pending wait that times out stays pending for the next quiet pass.
    Wake wake = ReceiveWait(instance, receiver->arrival.hEvent, receiver->arrivalWaitWorks);
    if (wake == Wake::Stop)
        return Next::Stop;
    if (wake == Wake::Timeout) {
        receiver->arrivalWaitWorks = true;
        return Next::Quiet;
    }
    receiver->arrivalPending = false;
    DWORD unused = 0;
    if (GetOverlappedResult(instance->port, &receiver->arrival, &unused, FALSE) &&
        (receiver->arrivalMask & EV_RXCHAR)) {
        receiver->arrivalWaitWorks = true;
        return Next::Read;
    }
    return ArrivalWaitFailed(receiver); // ended without a byte
}

// Waits for a read that went pending; on the stop event it is cancelled, and
// whatever it had taken is still queued.
Next WaitForRead(Receiver *receiver, uint32_t old) {
    PortInstance *instance = receiver->instance;
    Wake wake;
    while ((wake = ReceiveWait(instance, receiver->read.hEvent, receiver->readWaitWorks)) ==
           Wake::Timeout) {
        receiver->readWaitWorks = true; // still pending: it waits for arrival
        QuietPass(instance);
    }
    DWORD n = 0;
    if (wake == Wake::Stop) {
        CancelIoEx(instance->port, &receiver->read);
        GetOverlappedResult(instance->port, &receiver->read, &n, TRUE);
        TakeBytes(instance, old, n);
        return Next::Stop;
    }
    if (!GetOverlappedResult(instance->port, &receiver->read, &n, TRUE)) {
        DWORD error = GetLastError();
        if (ClearFailedRead(instance, error)) {
            receiver->readWaitWorks = false;
            TakeBytes(instance, old, n);
            ApplyErrorRule(instance, error);
            return TimedWait(instance); // a failing line is paced like a quiet one
        }
    }
    TakeBytes(instance, old, n);
    if (n > 0)
        receiver->readWaitWorks = true;
    return n > 0 ? Next::Read : WaitForArrival(receiver);
}

// One read, and whatever has to follow it before the next.
Next ReceiveStep(Receiver *receiver) {
    PortInstance *instance = receiver->instance;
    TransferQueue *queue = instance->receiveQueue;
    uint32_t old = queue->count.load();
    if (old >= QUEUE_CAPACITY) {
        // Full: the bytes wait in the driver until a host read makes room,
        // and every read that makes room sets the wake event.
        Wake wake = ReceiveWait(instance, instance->receiveWake, true);
        if (wake == Wake::Stop)
            return Next::Stop;
        return wake == Wake::Timeout ? Next::Quiet : Next::Read;
    }
    receiver->read.Offset = 0;
    receiver->read.OffsetHigh = 0;
    DWORD n = 0;
    BOOL done =
        ReadFile(instance->port, queue->data + old, QUEUE_CAPACITY - old, &n, &receiver->read);
    DWORD issueError = done ? 0 : GetLastError();
    if (!done && issueError == ERROR_IO_PENDING)
        return WaitForRead(receiver, old);
    if (!done && ClearFailedRead(instance, issueError)) {
        ApplyErrorRule(instance, issueError);
        return TimedWait(instance); // a failing line is paced like a quiet one
    }
    TakeBytes(instance, old, n);
    return n > 0 ? Next::Read : WaitForArrival(receiver);
}

// A WaitCommEvent still outstanding ends before its event goes.
void EndArrivalWait(Receiver *receiver) {
    if (!receiver->arrivalPending)
        return;
    DWORD unused = 0;
    CancelIoEx(receiver->instance->port, &receiver->arrival);
    GetOverlappedResult(receiver->instance->port, &receiver->arrival, &unused, TRUE);
}

} // namespace

DWORD WINAPI ReceiveWorker(LPVOID argument) {
    PortInstance *instance = static_cast<PortInstance *>(argument);
    Receiver receiver{};
    receiver.instance = instance;
    receiver.read.hEvent = MakeWorkerEvent(instance, instance->receiveReady);
    if (receiver.read.hEvent == nullptr)
        return 0;
    receiver.arrival.hEvent = MakeWorkerEvent(instance, instance->receiveReady);
    if (receiver.arrival.hEvent == nullptr) {
        CloseHandle(receiver.read.hEvent);
        return 0;
    }
    receiver.arrivalWaits = SetCommMask(instance->port, EV_RXCHAR) != FALSE;
    ReportRunning(instance->receiveReady);
    Next next = Next::Read;
    while (next != Next::Stop) {
        if (next == Next::Quiet)
            QuietPass(instance);
        next = ReceiveStep(&receiver);
        if (next == Next::Read && Stopping(instance))
            next = Next::Stop;
    }
    EndArrivalWait(&receiver);
    CloseHandle(receiver.arrival.hEvent);
    CloseHandle(receiver.read.hEvent);
    return EndWorker(instance, &PortInstance::receiveThread);
}
