// Win32 events over eventfd: signalled while the counter is non-zero. Manual
// and automatic reset; names are not supported; WAIT_ABANDONED never occurs.
#include "objects.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace posix {

int CreateSignalFd(bool initialState) {
    return eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void RaiseSignalFd(int fd) {
    uint64_t one = 1;
    // Only fails when the counter is saturated, and then it is signalled anyway.
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}

void ClearSignalFd(int fd) {
    uint64_t value = 0;
    ssize_t got = read(fd, &value, sizeof value);
    (void)got; // EAGAIN: already clear
}

// consume: an automatic-reset event is reset by the wait that it releases;
// when another waiter took the signal first, keep waiting.
DWORD WaitSignalFd(int fd, DWORD milliseconds, bool consume) {
    uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : MonotonicMs() + milliseconds;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, PollTimeout(deadline));
        if (ready < 0 && errno != EINTR)
            return WAIT_FAILED;
        if (ready > 0) {
            if (!consume)
                return WAIT_OBJECT_0;
            uint64_t value = 0;
            if (read(fd, &value, sizeof value) == sizeof value)
                return WAIT_OBJECT_0;
        }
        if (ready == 0 && PollTimeout(deadline) == 0)
            return WAIT_TIMEOUT;
    }
}

namespace {

void DestroyEvent(EventObject *event) {
    if (event->fd >= 0)
        CloseUncancellable(event->fd);
    delete event;
}

} // namespace

HANDLE NewEvent(bool manualReset, bool initialState) {
    int fd = CreateSignalFd(initialState);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    std::shared_ptr<EventObject> event(new EventObject, DestroyEvent);
    event->kind = ObjectKind::Event;
    event->fd = fd;
    event->manualReset = manualReset;
    return InsertObject(event);
}

} // namespace posix

BOOL SetEvent(HANDLE handle) {
    auto event = posix::Find<posix::EventObject>(handle, posix::ObjectKind::Event);
    if (!event)
        return posix::Fail(ERROR_INVALID_HANDLE);
    posix::RaiseSignalFd(event->fd);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = posix::Find<posix::EventObject>(handle, posix::ObjectKind::Event);
    if (!event)
        return posix::Fail(ERROR_INVALID_HANDLE);
    posix::ClearSignalFd(event->fd);
    return TRUE;
}
