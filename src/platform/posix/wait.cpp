// WaitForSingleObject, WaitForMultipleObjects and CloseHandle for every kind
// of object the layer has.
//
// Every object is an eventfd that is readable while it is signalled (a
// thread's once it has ended); a wait polls them together. An automatic-reset
// event is reset by the wait it releases: when another waiter took the signal
// first, the wait goes on. Waiting for all takes every automatic-reset event
// it needs or none (the ones taken are given back and the wait goes on). An
// event behind a pending WaitCommEvent, ReadFile or WriteFile also has its
// port watched (comm_watch.cpp), so that the operation ends, and the wait
// sees the event, the moment the tty is ready or the transfer times out.
#include "comm.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace posix {
void ReleaseThread(const std::shared_ptr<ThreadObject> &thread);
void ReleaseDevice(const std::shared_ptr<DeviceObject> &device);
} // namespace posix

namespace {

struct Waited {
    std::shared_ptr<posix::Object> keep; // holds the descriptor open during the wait
    std::shared_ptr<posix::EventObject> event;
    int fd = -1;
    bool consume = false;
};

bool Resolve(HANDLE handle, Waited *waited) {
    if (auto event = posix::Find<posix::EventObject>(handle, posix::ObjectKind::Event)) {
        waited->fd = event->fd;
        waited->consume = !event->manualReset;
        waited->event = event;
        waited->keep = event;
        return true;
    }
    if (auto thread = posix::Find<posix::ThreadObject>(handle, posix::ObjectKind::Thread)) {
        waited->fd = thread->exitedFd;
        waited->keep = thread;
        return true;
    }
    return false;
}

bool Signalled(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

bool Take(const Waited &waited) {
    if (!waited.consume)
        return Signalled(waited.fd);
    uint64_t value = 0;
    return read(waited.fd, &value, sizeof value) == sizeof value;
}

void GiveBack(const Waited &waited) {
    if (waited.consume)
        posix::RaiseSignalFd(waited.fd);
}

// The first signalled object it could take, or -1.
int TakeAny(const Waited *objects, DWORD count, const pollfd *entries) {
    for (DWORD i = 0; i < count; ++i)
        if ((entries[i].revents & POLLIN) && Take(objects[i]))
            return int(i);
    return -1;
}

bool TakeAll(const Waited *objects, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (!Take(objects[i])) {
            while (i-- > 0)
                GiveBack(objects[i]);
            return false;
        }
    }
    return true;
}

// On the stack, sized for at most capacity objects: a wait allocates nothing.
template <DWORD capacity>
DWORD WaitUpTo(DWORD count, const HANDLE *handles, bool all, DWORD milliseconds) {
    Waited objects[capacity];
    for (DWORD i = 0; i < count; ++i) {
        if (!Resolve(handles[i], &objects[i])) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : posix::MonotonicMs() + milliseconds;
    pollfd entries[(1 + posix::PORT_WATCH_ENTRIES) * capacity];
    std::shared_ptr<posix::DeviceObject> sources[capacity];
    posix::PortWatch ports[capacity];
    for (;;) {
        DWORD polled = 0;
        if (all) {
            // Only the objects not yet signalled are waited for.
            for (DWORD i = 0; i < count; ++i)
                if (!Signalled(objects[i].fd))
                    entries[polled++] = pollfd{objects[i].fd, POLLIN, 0};
            if (polled == 0) {
                if (TakeAll(objects, count))
                    return WAIT_OBJECT_0;
                continue; // another waiter took one first
            }
        } else {
            for (DWORD i = 0; i < count; ++i)
                entries[polled++] = pollfd{objects[i].fd, POLLIN, 0};
        }
        DWORD portCount = 0;
        uint64_t wake = deadline;
        for (DWORD i = 0; i < count; ++i) {
            if (!objects[i].event)
                continue;
            posix::PortWatch &port = ports[portCount];
            DWORD added = posix::WatchPort(*objects[i].event, handles[i], &sources[portCount],
                                           &port, entries + polled, &wake);
            if (added != 0) {
                port.first = polled;
                polled += added;
                ++portCount;
            }
        }
        int ready = poll(entries, polled, posix::PollTimeout(wake));
        if (ready < 0 && errno != EINTR) {
            SetLastError(posix::Win32ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        bool tended = false;
        for (DWORD k = 0; k < portCount; ++k) {
            tended |= posix::TendPort(ports[k], entries + ports[k].first);
            sources[k].reset();
        }
        if (tended)
            continue; // an operation may have ended and set its event: look again
        if (ready > 0 && !all) {
            int taken = TakeAny(objects, count, entries);
            if (taken >= 0)
                return WAIT_OBJECT_0 + DWORD(taken);
        }
        if (ready > 0 && all)
            continue;
        if (posix::PollTimeout(deadline) == 0)
            return WAIT_TIMEOUT;
    }
}

DWORD WaitObjects(DWORD count, const HANDLE *handles, bool all, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The workers' waits, on one or two objects, keep a small stack frame.
    if (count <= 2)
        return WaitUpTo<2>(count, handles, all, milliseconds);
    return WaitUpTo<MAXIMUM_WAIT_OBJECTS>(count, handles, all, milliseconds);
}

} // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitObjects(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds) {
    return WaitObjects(count, handles, waitAll != FALSE, milliseconds);
}

// Events free their descriptor when the last user lets go of them, so a
// SetEvent racing with CloseHandle never touches a reused descriptor.
BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<posix::Object> object = posix::RemoveObject(handle);
    if (!object)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (object->kind == posix::ObjectKind::Thread)
        posix::ReleaseThread(std::static_pointer_cast<posix::ThreadObject>(object));
    else if (object->kind == posix::ObjectKind::Device)
        posix::ReleaseDevice(std::static_pointer_cast<posix::DeviceObject>(object));
    return TRUE;
}
