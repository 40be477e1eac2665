// Time-outs, purge, escape functions and error state of a serial port.
#include "comm.h"
#include "net.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

namespace posix {

namespace {

void CancelTransfer(PendingTransfer &transfer, int cancelFd) {
    if (transfer.overlapped == nullptr)
        return;
    transfer.cancelled = true;
    RaiseSignalFd(cancelFd);
}

BOOL ModemLine(int fd, unsigned long request, int line) {
    if (ioctl(fd, request, &line) != 0)
        return Fail(Win32ErrorFromErrno(errno)); // a pty has no modem lines
    return TRUE;
}

} // namespace

} // namespace posix

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (timeouts == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(device->lock);
    device->timeouts = *timeouts;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (timeouts == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(device->lock);
    *timeouts = device->timeouts;
    return TRUE;
}

// TXABORT/RXABORT end an outstanding write/read at once with
// ERROR_OPERATION_ABORTED; TXCLEAR/RXCLEAR discard what the tty still holds
// (on a pty, TXCLEAR drops what the far end has not read yet; on a network
// port, what has not reached the server, and the server's own buffer too).
BOOL PurgeComm(HANDLE file, DWORD flags) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (flags & ~DWORD(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return posix::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(device->lock);
    if (flags & PURGE_TXABORT)
        posix::CancelTransfer(device->write, device->writeCancelFd);
    if (flags & PURGE_RXABORT)
        posix::CancelTransfer(device->read, device->readCancelFd);
    bool clearTx = (flags & PURGE_TXCLEAR) != 0, clearRx = (flags & PURGE_RXCLEAR) != 0;
    if (device->net) {
        if (clearTx || clearRx)
            posix::NetPurge(*device->net, device->fd, clearTx, clearRx);
        return TRUE;
    }
    if ((flags & PURGE_TXCLEAR) && tcflush(device->fd, TCOFLUSH) != 0)
        return posix::Fail(posix::Win32ErrorFromErrno(errno));
    if ((flags & PURGE_RXCLEAR) && tcflush(device->fd, TCIFLUSH) != 0)
        return posix::Fail(posix::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    int fd = device->fd;
    switch (function) {
    case SETXOFF:
        return tcflow(fd, TCOOFF) == 0 ? TRUE : posix::Fail(posix::Win32ErrorFromErrno(errno));
    case SETXON:
        // Linux's TCOON only undoes a TCOOFF, not a received XOFF; stopping
        // first makes the restart release both, as XON received would.
        if (tcflow(fd, TCOOFF) != 0 || tcflow(fd, TCOON) != 0)
            return posix::Fail(posix::Win32ErrorFromErrno(errno));
        return TRUE;
    case SETRTS:
        return posix::ModemLine(fd, TIOCMBIS, TIOCM_RTS);
    case CLRRTS:
        return posix::ModemLine(fd, TIOCMBIC, TIOCM_RTS);
    case SETDTR:
        return posix::ModemLine(fd, TIOCMBIS, TIOCM_DTR);
    case CLRDTR:
        return posix::ModemLine(fd, TIOCMBIC, TIOCM_DTR);
    default:
        return posix::Fail(ERROR_INVALID_PARAMETER);
    }
}

// The tty reports no line errors through termios, so errors is always 0; the
// queue counts come from the tty.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (errors != nullptr)
        *errors = 0;
    if (status != nullptr) {
        *status = COMSTAT{};
        int inQueue = 0, outQueue = 0;
        if (ioctl(device->fd, FIONREAD, &inQueue) == 0)
            status->cbInQue = DWORD(inQueue);
        if (ioctl(device->fd, TIOCOUTQ, &outQueue) == 0)
            status->cbOutQue = DWORD(outQueue);
    }
    return TRUE;
}
