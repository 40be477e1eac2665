#ifndef TAVRELCOM_POSIX_COMM_H
#define TAVRELCOM_POSIX_COMM_H

#include "objects.h"

#include <poll.h>
#include <string>

namespace posix {

// The tty for a Win32 device name ("\\.\COM3", "COM3"); empty when the name
// is not a COM port or the port has no device.
std::string DevicePathFor(const char *name);

std::shared_ptr<DeviceObject> FindDevice(HANDLE handle);

// comm_open.cpp: registers a device on the descriptor, which it takes over
// (net: the network port's link, or null for a tty); INVALID_HANDLE_VALUE
// with the last error set when it cannot.
HANDLE InsertDevice(int fd, std::shared_ptr<NetLink> net);
// Closes fd (when not -1), sets the last error, answers INVALID_HANDLE_VALUE.
HANDLE FailOpen(int fd, DWORD code);
// net_open.cpp: CreateFileA for a network port's name.
HANDLE OpenNetworkDevice(const char *name);

// The defaults a freshly opened port reports for what termios cannot hold.
DCB DefaultDcb();

// A transfer's completion fields: written by whoever ends it (the issuer, or
// another thread cancelling a comm wait), read by the issuer. The status goes
// last with release and is read first with acquire, as a kernel completion
// is seen on Windows.
inline void SetCompletion(OVERLAPPED *overlapped, DWORD status, DWORD count) {
    __atomic_store_n(&overlapped->InternalHigh, ULONG_PTR(count), __ATOMIC_RELAXED);
    __atomic_store_n(&overlapped->Internal, ULONG_PTR(status), __ATOMIC_RELEASE);
}

inline DWORD CompletionStatus(const OVERLAPPED *overlapped) {
    return DWORD(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE));
}

inline DWORD CompletionCount(const OVERLAPPED *overlapped) {
    return DWORD(__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_RELAXED));
}

// The result of a transfer that has ended, as GetOverlappedResult gives it.
BOOL CompletedResult(const OVERLAPPED *overlapped, LPDWORD done);

// comm_watch.cpp: the port behind an event whose pending operation
// completes through it, and what a wait on the event does with it.
void SetSource(HANDLE event, const std::shared_ptr<DeviceObject> &device);
// An operation that completed through the event (handle) has ended: the
// port stops being its source unless another of its pending operations
// uses it.
void DropSource(EventObject &event, HANDLE handle, DeviceObject &device);

const DWORD PORT_WATCH_ENTRIES = 5; // the most poll entries one port adds to a wait

// Filled by WatchPort: a wait keeps it on its stack, untouched until used.
struct PortWatch {
    DeviceObject *device; // held by the wait meanwhile
    DWORD first;          // its entries in the wait's poll set
    bool commWait;
    bool read;
    bool write;
    uint64_t readDeadline;  // when the read's time-out ends it
    uint64_t writeDeadline; // likewise the write's
};

// What a wait on the event (handle) must watch: the entries it adds, 0 when
// nothing of its source's is pending through it; *device holds the port
// until the wait lets go, and *wake is lowered to the earliest time-out.
DWORD WatchPort(EventObject &event, HANDLE handle, std::shared_ptr<DeviceObject> *device,
                PortWatch *watch, pollfd *entries, uint64_t *wake);
// After the poll: carries on what it saw ready or due; true when it did
// anything, and the event may have been set.
bool TendPort(const PortWatch &watch, const pollfd *entries);

// comm_io.cpp: a transfer as a wait on its event sees it
bool TransferWatched(DeviceObject &device, bool reading, HANDLE event, uint64_t *deadline);
void CarryWatched(DeviceObject &device, bool reading, short ttyRevents);
void AbortTransfers(DeviceObject &device);

} // namespace posix

#endif
