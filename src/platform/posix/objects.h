// Kernel objects of the POSIX layer. A HANDLE is a number from a table of live
// objects, never a pointer, so a stale or made-up handle is refused instead of
// dereferenced, and a number is never handed out twice.
#ifndef TAVRELCOM_POSIX_OBJECTS_H
#define TAVRELCOM_POSIX_OBJECTS_H

#include "win32.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace posix {

enum class ObjectKind { Event, Thread, Device, Target };

struct Object {
    ObjectKind kind;
};

struct DeviceObject;
struct NetLink;

struct EventObject : Object {
    int fd = -1; // eventfd: readable while signalled
    bool manualReset = true;
    // The port whose pending WaitCommEvent, ReadFile or WriteFile completes
    // through this event: a wait on the event also watches that port's tty
    // and carries the operation on (comm_watch.cpp).
    std::mutex sourceLock;
    std::weak_ptr<DeviceObject> source; // guarded by sourceLock
};

struct ThreadObject : Object {
    pthread_t thread{};
    int exitedFd = -1; // eventfd, signalled once the thread procedure has ended
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    std::atomic<bool> finished{false};
};

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct TargetObject : Object {
    std::mutex lock;
    std::deque<PostedMessage> queue; // guarded by lock
    int fd = -1;                     // eventfd: readable while queue is not empty
};

// One outstanding transfer per direction and handle. The slot changes only
// under both the device's lock and the direction's carry lock; the buffer
// and counts only under the carry lock.
struct PendingTransfer {
    OVERLAPPED *overlapped = nullptr; // null when idle
    HANDLE event = nullptr;           // the OVERLAPPED's hEvent, kept at issue
    unsigned char *buffer = nullptr;
    DWORD size = 0;
    DWORD done = 0;
    bool cancelled = false;  // set by PurgeComm
    uint64_t startMs = 0;    // when the transfer was issued
    uint64_t lastByteMs = 0; // when the latest byte arrived (reads)
};

struct DeviceObject : Object {
    int fd = -1;
    // A network port's: fd is then a socket, the local end of its pump's pair.
    std::shared_ptr<NetLink> net;
    int readCancelFd = -1;  // eventfd that wakes a waiting read for PurgeComm
    int writeCancelFd = -1; // eventfd that wakes a waiting write for PurgeComm
    // Held by whoever carries that direction's transfer on, for one step at a
    // time and never across a wait: the issuer, GetOverlappedResult and
    // waits on the transfer's event all may. Taken before lock.
    std::mutex readCarry;
    std::mutex writeCarry;
    std::mutex lock; // guards everything below
    COMMTIMEOUTS timeouts{};
    DCB dcb{};           // fields termios cannot hold, kept from the last SetCommState
    bool hungUp = false; // the far end has gone: every later transfer fails
    // A failure met by a read that completed with the bytes it had taken;
    // the next read reports it.
    DWORD deferredReadError = ERROR_SUCCESS;
    bool closed = false; // CloseHandle has run; fd stays open until the last user lets go
    PendingTransfer read;
    PendingTransfer write;
    DWORD commMask = 0;             // SetCommMask's events
    OVERLAPPED *commWait = nullptr; // a pending WaitCommEvent, or null
    DWORD *commWaitMask = nullptr;  // where it reports the events
};

HANDLE InsertObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindObject(HANDLE handle, ObjectKind kind);
std::shared_ptr<Object> RemoveObject(HANDLE handle);

// At unload, once the ports are closed: the table is emptied and takes no
// new object; it stays in place for threads still inside a call.
void ReleaseHandleTable();
// In a forked child: every inherited handle becomes unknown (the parent's
// objects are left as they are).
void ForgetObjectsAfterFork();
// unload.cpp: registers what the end of the library and a fork do; called
// when the first object is made.
void WatchProcessEnd();

template <class T> std::shared_ptr<T> Find(HANDLE handle, ObjectKind kind) {
    return std::static_pointer_cast<T>(FindObject(handle, kind));
}

// errors.cpp
DWORD Win32ErrorFromErrno(int error);
BOOL Fail(DWORD code);

// event.cpp: an eventfd as a Win32 event
int CreateSignalFd(bool initialState);
void RaiseSignalFd(int fd);
void ClearSignalFd(int fd);
DWORD WaitSignalFd(int fd, DWORD milliseconds, bool consume);

// event.cpp: a new event object (CreateEventA without the name check)
HANDLE NewEvent(bool manualReset, bool initialState);

// comm_event.cpp: a pending WaitCommEvent behind an event, and its end
bool CommWaitWatchedLocked(const DeviceObject &device, HANDLE event, short *events);
void WatchCommWait(DeviceObject &device, short revents);
void EndCommWait(DeviceObject &device, DWORD events, DWORD error);
BOOL CommWaitResult(DeviceObject &device, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);

// thread.cpp: a descriptor closed where a pending TerminateThread must not
// act, such as in a destructor
void CloseUncancellable(int fd);

// time.cpp
uint64_t MonotonicMs();
int PollTimeout(uint64_t deadline); // -1 for no deadline (UINT64_MAX)

} // namespace posix

#endif
