// What a wait on an event watches of the port whose pending operations
// complete through it, as a driver would complete them: the tty for a
// WaitCommEvent; the tty (POLLIN for a read, POLLOUT for a write), the
// transfer's cancel descriptor and its time-out for a ReadFile or WriteFile.
// What poll then sees is carried on by the waiter, and an operation that ends
// sets the event. The event names its port by a weak pointer, so a port that
// has gone is never touched; each operation is looked up under the port's
// locks, never through an OVERLAPPED that may have completed.
#include "comm.h"

#include <algorithm>

namespace posix {

namespace {

bool TransferUsesEvent(const PendingTransfer &transfer, HANDLE event) {
    return transfer.overlapped != nullptr && transfer.event == event;
}

bool UsesEvent(const DeviceObject &device, HANDLE event) {
    return (device.commWait != nullptr && device.commWait->hEvent == event) ||
           TransferUsesEvent(device.read, event) || TransferUsesEvent(device.write, event);
}

// A transfer's entries: the tty and its cancel descriptor.
DWORD WatchTransfer(DeviceObject &device, bool reading, HANDLE handle, uint64_t *deadline,
                    pollfd *entries) {
    if (!TransferWatched(device, reading, handle, deadline))
        return 0;
    entries[0] = pollfd{device.fd, short(reading ? POLLIN : POLLOUT), 0};
    entries[1] = pollfd{reading ? device.readCancelFd : device.writeCancelFd, POLLIN, 0};
    return 2;
}

bool TendTransfer(DeviceObject &device, bool reading, uint64_t deadline, const pollfd *entries) {
    if (entries[0].revents == 0 && entries[1].revents == 0 && MonotonicMs() < deadline)
        return false;
    CarryWatched(device, reading, entries[0].revents);
    return true;
}

} // namespace

void SetSource(HANDLE handle, const std::shared_ptr<DeviceObject> &device) {
    if (auto event = Find<EventObject>(handle, ObjectKind::Event)) {
        std::lock_guard<std::mutex> guard(event->sourceLock);
        event->source = device;
    }
}

// Looked at under the event's lock, so that an operation issued meanwhile
// either is seen here or sets the source again after.
void DropSource(EventObject &event, HANDLE handle, DeviceObject &device) {
    std::lock_guard<std::mutex> guard(event.sourceLock);
    if (event.source.lock().get() != &device)
        return;
    std::lock_guard<std::mutex> deviceGuard(device.lock);
    if (!UsesEvent(device, handle))
        event.source.reset();
}

DWORD WatchPort(EventObject &event, HANDLE handle, std::shared_ptr<DeviceObject> *device,
                PortWatch *watch, pollfd *entries, uint64_t *wake) {
    {
        std::lock_guard<std::mutex> guard(event.sourceLock);
        *device = event.source.lock();
    }
    if (!*device)
        return 0;
    DeviceObject &port = **device;
    *watch = PortWatch{&port, 0, false, false, false, UINT64_MAX, UINT64_MAX};
    DWORD count = 0;
    short events = 0;
    bool reading = false;
    bool writing = false;
    {
        // One look under the lock; a transfer's carry lock only for a match.
        std::lock_guard<std::mutex> guard(port.lock);
        if (CommWaitWatchedLocked(port, handle, &events)) {
            entries[count++] = pollfd{port.fd, events, 0};
            watch->commWait = true;
        }
        reading = TransferUsesEvent(port.read, handle);
        writing = TransferUsesEvent(port.write, handle);
    }
    if (reading) {
        DWORD added = WatchTransfer(port, true, handle, &watch->readDeadline, entries + count);
        watch->read = added != 0;
        count += added;
    }
    if (writing) {
        DWORD added = WatchTransfer(port, false, handle, &watch->writeDeadline, entries + count);
        watch->write = added != 0;
        count += added;
    }
    if (count == 0) {
        device->reset();
        return 0;
    }
    *wake = std::min(*wake, std::min(watch->readDeadline, watch->writeDeadline));
    return count;
}

bool TendPort(const PortWatch &watch, const pollfd *entries) {
    DeviceObject &device = *watch.device;
    bool tended = false;
    if (watch.commWait) {
        if (entries->revents != 0) {
            WatchCommWait(device, entries->revents);
            tended = true;
        }
        ++entries;
    }
    if (watch.read) {
        tended |= TendTransfer(device, true, watch.readDeadline, entries);
        entries += 2;
    }
    if (watch.write)
        tended |= TendTransfer(device, false, watch.writeDeadline, entries);
    return tended;
}

} // namespace posix
