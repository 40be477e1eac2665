// CreateFileA for serial ports, named as COM<n> (see device_path.cpp) or by
// an absolute path. Only a character device is opened at all, so a directory
// or a regular file is refused untouched. The tty is opened non-blocking
// (every wait happens in poll) and without becoming our controlling terminal. An open
// without sharing is made exclusive as on Windows: flock refuses a second open
// in any process that asks for exclusivity too, TIOCEXCL refuses any other
// open by an unprivileged process.
#include "comm.h"
#include "net.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace posix {

namespace {

// The tty itself is closed only when the last transfer using it has let go,
// so a descriptor number is never reused under a running transfer.
void DestroyDevice(DeviceObject *device) {
    if (device->net)
        StopNetLink(*device->net);
    if (device->fd >= 0)
        CloseUncancellable(device->fd);
    if (device->readCancelFd >= 0)
        CloseUncancellable(device->readCancelFd);
    if (device->writeCancelFd >= 0)
        CloseUncancellable(device->writeCancelFd);
    delete device;
}

} // namespace

HANDLE FailOpen(int fd, DWORD code) {
    if (fd >= 0)
        close(fd);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

HANDLE InsertDevice(int fd, std::shared_ptr<NetLink> net) {
    std::shared_ptr<DeviceObject> device(new DeviceObject, DestroyDevice);
    device->kind = ObjectKind::Device;
    device->fd = fd;
    device->net = std::move(net);
    device->readCancelFd = CreateSignalFd(false);
    device->writeCancelFd = CreateSignalFd(false);
    device->dcb = DefaultDcb();
    if (device->readCancelFd < 0 || device->writeCancelFd < 0)
        return FailOpen(-1, ERROR_NOT_ENOUGH_MEMORY); // the record closes fd
    HANDLE handle = InsertObject(device);
    return handle != nullptr ? handle : FailOpen(-1, ERROR_NOT_ENOUGH_MEMORY);
}

DCB DefaultDcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

std::shared_ptr<DeviceObject> FindDevice(HANDLE handle) {
    return Find<DeviceObject>(handle, ObjectKind::Device);
}

// CloseHandle: the port is free for a new open at once, and a transfer or
// comm wait still pending on it ends with ERROR_OPERATION_ABORTED.
void ReleaseDevice(const std::shared_ptr<DeviceObject> &device) {
    {
        std::lock_guard<std::mutex> guard(device->lock);
        ioctl(device->fd, TIOCNXCL);
        flock(device->fd, LOCK_UN);
        device->closed = true;
        RaiseSignalFd(device->readCancelFd);
        RaiseSignalFd(device->writeCancelFd);
    }
    if (device->net) {
        DrainNetLink(*device->net);
        StopNetLink(*device->net); // the server is free for another client at once
    }
    EndCommWait(*device, 0, ERROR_OPERATION_ABORTED); // closing ends a pending comm wait
    AbortTransfers(*device);
}

} // namespace posix

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD, HANDLE) {
    if (name == nullptr || disposition != OPEN_EXISTING ||
        (access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE))
        return posix::FailOpen(-1, ERROR_INVALID_PARAMETER);
    bool asIs = name[0] == '/' || posix::IsNetworkName(name);
    std::string path = asIs ? std::string(name) : posix::DevicePathFor(name);
    if (path.empty())
        return posix::FailOpen(-1, ERROR_FILE_NOT_FOUND);
    if (posix::IsNetworkName(path.c_str()))
        return posix::OpenNetworkDevice(path.c_str());
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return posix::FailOpen(-1, posix::Win32ErrorFromErrno(errno));
    if (!S_ISCHR(info.st_mode))
        return posix::FailOpen(-1, ERROR_FILE_NOT_FOUND); // not a serial device
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return posix::FailOpen(-1, posix::Win32ErrorFromErrno(errno));
    if (!isatty(fd))
        return posix::FailOpen(fd, ERROR_FILE_NOT_FOUND); // not a serial device
    if (shareMode == 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            return posix::FailOpen(fd, ERROR_ACCESS_DENIED);
        ioctl(fd, TIOCEXCL);
    }
    return posix::InsertDevice(fd, nullptr);
}
