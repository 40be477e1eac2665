// CancelIoEx on a serial port: the transfers and the comm wait issued with
// the given OVERLAPPED (all of the handle's when it is NULL), from any thread.
// A cancelled read or write ends with ERROR_OPERATION_ABORTED, at once while
// a wait on its event watches it, else at its next GetOverlappedResult, and
// keeps the bytes it had moved; a cancelled comm wait ends at once. FALSE
// with ERROR_NOT_FOUND when nothing matched.
#include "comm.h"

namespace {

bool Matches(const OVERLAPPED *issued, const OVERLAPPED *asked) {
    return issued != nullptr && (asked == nullptr || issued == asked);
}

} // namespace

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    bool found = false;
    bool commWait = false;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        if (Matches(device->read.overlapped, overlapped)) {
            device->read.cancelled = true;
            posix::RaiseSignalFd(device->readCancelFd);
            found = true;
        }
        if (Matches(device->write.overlapped, overlapped)) {
            device->write.cancelled = true;
            posix::RaiseSignalFd(device->writeCancelFd);
            found = true;
        }
        commWait = Matches(device->commWait, overlapped);
    }
    if (commWait)
        posix::EndCommWait(*device, 0, ERROR_OPERATION_ABORTED);
    if (!found && !commWait)
        return posix::Fail(ERROR_NOT_FOUND);
    return TRUE;
}
