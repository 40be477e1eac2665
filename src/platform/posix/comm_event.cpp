// SetCommMask, GetCommMask and overlapped WaitCommEvent on a tty.
//
// The one event a tty can report is EV_RXCHAR: it is reported while the
// input buffer holds bytes, which a reader that empties the buffer before it
// waits cannot tell from Windows' "a byte arrived since the last wait". Every
// other event of the mask is accepted and never occurs. A wait with bytes
// already buffered completes at once; otherwise it stays pending until a byte
// arrives, SetCommMask is called (the wait then succeeds with no events),
// CancelIoEx or CloseHandle abort it (ERROR_OPERATION_ABORTED) or the far end
// hangs up (ERROR_BROKEN_PIPE). A pending wait needs its OVERLAPPED's event:
// whoever waits on that event (WaitForSingleObject, WaitForMultipleObjects,
// GetOverlappedResult) also watches the tty, so the event is signalled the
// moment a byte is there. One wait may be outstanding on a handle.
#include "comm.h"

#include <poll.h>
#include <sys/ioctl.h>

namespace posix {

namespace {

const DWORD ALL_EVENTS = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK |
                         EV_ERR | EV_RING | EV_PERR | EV_RX80FULL | EV_EVENT1 | EV_EVENT2;

short TtyEvents(DWORD mask) {
    return (mask & EV_RXCHAR) ? short(POLLIN) : short(0);
}

// A tty whose far end has gone also polls readable: only bytes really
// waiting count as arrival.
bool FarEndGone(int fd, short revents) {
    if (!(revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0;
}

} // namespace

// Whether the port's pending wait completes through the event, and what of
// the tty it watches; the caller holds the device's lock.
bool CommWaitWatchedLocked(const DeviceObject &device, HANDLE event, short *events) {
    if (device.commWait == nullptr || device.commWait->hEvent != event)
        return false;
    *events = TtyEvents(device.commMask);
    return true;
}

// Ends the pending wait, if any, with the events or the error and signals
// its event.
void EndCommWait(DeviceObject &device, DWORD events, DWORD error) {
    HANDLE event;
    {
        std::lock_guard<std::mutex> guard(device.lock);
        OVERLAPPED *overlapped = device.commWait;
        if (overlapped == nullptr)
            return;
        DWORD *mask = device.commWaitMask;
        device.commWait = nullptr;
        device.commWaitMask = nullptr;
        if (error == ERROR_BROKEN_PIPE)
            device.hungUp = true;
        // Under the lock, so that a GetOverlappedResult that no longer finds
        // the wait registered finds it complete. The issuer may reuse or free
        // the OVERLAPPED from then on: only its event's handle is kept.
        event = overlapped->hEvent;
        if (mask != nullptr)
            *mask = events;
        SetCompletion(overlapped, error, 0);
    }
    if (auto signal = Find<EventObject>(event, ObjectKind::Event)) {
        DropSource(*signal, event, device);
        RaiseSignalFd(signal->fd);
    }
}

// What poll saw on the tty of a pending wait.
void WatchCommWait(DeviceObject &device, short revents) {
    DWORD mask;
    {
        std::lock_guard<std::mutex> guard(device.lock);
        mask = device.commMask;
    }
    if (FarEndGone(device.fd, revents))
        EndCommWait(device, 0, ERROR_BROKEN_PIPE);
    else if ((revents & POLLIN) && (mask & EV_RXCHAR))
        EndCommWait(device, EV_RXCHAR, ERROR_SUCCESS);
}

BOOL CommWaitResult(DeviceObject &device, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait) {
    if (wait)
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    else {
        short events = 0;
        {
            std::lock_guard<std::mutex> guard(device.lock);
            if (device.commWait == overlapped)
                events = TtyEvents(device.commMask);
        }
        pollfd entry{device.fd, events, 0};
        if (poll(&entry, 1, 0) > 0)
            WatchCommWait(device, entry.revents);
    }
    if (CompletionStatus(overlapped) == STATUS_PENDING)
        return Fail(ERROR_IO_INCOMPLETE);
    return CompletedResult(overlapped, done);
}

} // namespace posix

BOOL SetCommMask(HANDLE file, DWORD mask) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (mask & ~posix::ALL_EVENTS)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    {
        std::lock_guard<std::mutex> guard(device->lock);
        device->commMask = mask;
    }
    posix::EndCommWait(*device, 0, ERROR_SUCCESS); // a pending wait ends with no events
    return TRUE;
}

BOOL GetCommMask(HANDLE file, LPDWORD mask) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (mask == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(device->lock);
    *mask = device->commMask;
    return TRUE;
}

BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (mask == nullptr || overlapped == nullptr || overlapped->hEvent == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    DWORD watched;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        if (device->commMask == 0 || device->commWait != nullptr)
            return posix::Fail(ERROR_INVALID_PARAMETER);
        if (device->hungUp)
            return posix::Fail(ERROR_BROKEN_PIPE);
        watched = device->commMask;
    }
    pollfd entry{device->fd, posix::TtyEvents(watched), 0};
    if (poll(&entry, 1, 0) > 0) {
        if (posix::FarEndGone(device->fd, entry.revents)) {
            std::lock_guard<std::mutex> guard(device->lock);
            device->hungUp = true;
            return posix::Fail(ERROR_BROKEN_PIPE);
        }
        if (entry.revents & POLLIN) {
            *mask = EV_RXCHAR;
            posix::SetCompletion(overlapped, ERROR_SUCCESS, 0);
            SetEvent(overlapped->hEvent);
            return TRUE;
        }
    }
    ResetEvent(overlapped->hEvent);
    posix::SetCompletion(overlapped, STATUS_PENDING, 0);
    {
        std::lock_guard<std::mutex> guard(device->lock);
        device->commWait = overlapped;
        device->commWaitMask = mask;
    }
    posix::SetSource(overlapped->hEvent, device);
    return posix::Fail(ERROR_IO_PENDING);
}
