#ifndef TAVRELCOM_POSIX_COMM_H
#define TAVRELCOM_POSIX_COMM_H

#include "objects.h"

#include <string>

namespace posix {

// The tty for a Win32 device name ("\\.\COM3", "COM3"); empty when the name
// is not a COM port or the port has no device.
std::string DevicePathFor(const char *name);

std::shared_ptr<DeviceObject> FindDevice(HANDLE handle);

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

} // namespace posix

#endif
