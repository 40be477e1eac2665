// WaitForSingleObject and CloseHandle for every kind of object the layer has.
#include "objects.h"

namespace posix {
void ReleaseThread(const std::shared_ptr<ThreadObject> &thread);
void ReleaseDevice(const std::shared_ptr<DeviceObject> &device);
} // namespace posix

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (auto event = posix::Find<posix::EventObject>(handle, posix::ObjectKind::Event))
        return posix::WaitSignalFd(event->fd, milliseconds, !event->manualReset);
    if (auto thread = posix::Find<posix::ThreadObject>(handle, posix::ObjectKind::Thread))
        return posix::WaitSignalFd(thread->exitedFd, milliseconds, false);
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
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
