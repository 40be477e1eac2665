// GetCommState/SetCommState over termios. termios holds the rate, character
// format and flow control; the fields it cannot express (XonLim, XoffLim,
// fBinary, fErrorChar, ErrorChar, EofChar, EvtChar, DTR/RTS modes, ...) are
// kept with the handle, so a read-modify-write of the DCB keeps them.
// Setting a DCB also makes the line raw (no echo, no line editing, no signal
// characters, no output processing), as a Windows driver passes bytes unchanged.
// A network port's settings are the server's (net_state.cpp).
#include "baud.h"
#include "comm.h"
#include "net.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

namespace posix {

namespace {

struct BaudEntry {
    DWORD baud;
    speed_t speed;
};

const BaudEntry BAUD_TABLE[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

bool SpeedFor(DWORD baud, speed_t *speed) {
    for (const BaudEntry &entry : BAUD_TABLE)
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    return false;
}

DWORD BaudOf(int fd, const termios &t) {
    speed_t speed = cfgetospeed(&t);
    for (const BaudEntry &entry : BAUD_TABLE)
        if (entry.speed == speed)
            return entry.baud;
    DWORD custom = 0;
    return GetCustomBaud(fd, &custom) ? custom : 0;
}

BYTE ByteSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

tcflag_t SizeFlag(BYTE size) {
    const tcflag_t flags[] = {CS5, CS6, CS7, CS8};
    return flags[size - 5];
}

BYTE ParityOf(tcflag_t cflag) {
    if (!(cflag & PARENB))
        return NOPARITY;
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

tcflag_t ParityFlags(BYTE parity) {
    const tcflag_t flags[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                              PARENB | CMSPAR};
    return flags[parity];
}

// As Windows: 1.5 stop bits go with 5 data bits only, and 5 data bits do not
// take 2 stop bits.
bool ValidStopBits(const DCB &dcb) {
    if (dcb.StopBits == ONE5STOPBITS)
        return dcb.ByteSize == 5;
    if (dcb.StopBits == TWOSTOPBITS)
        return dcb.ByteSize != 5;
    return dcb.StopBits == ONESTOPBIT;
}

bool Valid(const DCB &dcb) {
    return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
           dcb.Parity <= SPACEPARITY && ValidStopBits(dcb) &&
           dcb.fRtsControl != RTS_CONTROL_TOGGLE &&
           !((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar);
}

void MakeRaw(termios &t) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

void ApplyDcb(termios &t, const DCB &dcb) {
    MakeRaw(t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= SizeFlag(dcb.ByteSize) | ParityFlags(dcb.Parity);
    if (dcb.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | INPCK);
    if (dcb.fOutX)
        t.c_iflag |= IXON;
    if (dcb.fInX)
        t.c_iflag |= IXOFF;
    if (dcb.fParity)
        t.c_iflag |= INPCK;
    t.c_cc[VSTART] = cc_t(dcb.XonChar);
    t.c_cc[VSTOP] = cc_t(dcb.XoffChar);
}

// DTR and RTS held as the DCB asks, where the device has modem lines (a pty
// has none; that is not an error).
void ApplyModemLines(int fd, const DCB &dcb) {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd, dcb.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        ioctl(fd, dcb.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
}

BOOL SetRate(int fd, termios &t, DWORD baud) {
    speed_t speed;
    bool standard = SpeedFor(baud, &speed);
    if (standard) {
        cfsetspeed(&t, speed);
        // A rate outside the table left its own input rate (BOTHER) in
        // CIBAUD; cleared, the input follows the output again.
        t.c_cflag &= ~tcflag_t(CIBAUD);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (!standard && !SetCustomBaud(fd, baud))
        return Fail(ERROR_INVALID_PARAMETER);
    termios check{};
    if (tcgetattr(fd, &check) != 0 || BaudOf(fd, check) != baud)
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

} // namespace

} // namespace posix

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (dcb == nullptr)
        return posix::Fail(ERROR_INVALID_PARAMETER);
    if (device->net) {
        DCB kept;
        {
            std::lock_guard<std::mutex> guard(device->lock);
            kept = device->dcb;
        }
        return posix::NetGetState(*device->net, kept, dcb);
    }
    std::lock_guard<std::mutex> guard(device->lock);
    termios t{};
    if (tcgetattr(device->fd, &t) != 0)
        return posix::Fail(posix::Win32ErrorFromErrno(errno));
    *dcb = device->dcb;
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = posix::BaudOf(device->fd, t);
    dcb->ByteSize = posix::ByteSizeOf(t.c_cflag);
    dcb->Parity = posix::ParityOf(t.c_cflag);
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    dcb->XonChar = char(t.c_cc[VSTART]);
    dcb->XoffChar = char(t.c_cc[VSTOP]);
    bool handshake = (t.c_cflag & CRTSCTS) != 0;
    dcb->fOutxCtsFlow = handshake ? 1 : 0;
    if (handshake)
        dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        dcb->fRtsControl = RTS_CONTROL_ENABLE;
    return TRUE;
}

// A refused setting leaves the line as it was.
BOOL SetCommState(HANDLE file, LPDCB dcb) {
    auto device = posix::FindDevice(file);
    if (!device)
        return posix::Fail(ERROR_INVALID_HANDLE);
    if (dcb == nullptr || !posix::Valid(*dcb))
        return posix::Fail(ERROR_INVALID_PARAMETER);
    if (device->net) {
        // The server is waited for without the device's lock: transfers go on.
        if (!posix::NetSetState(*device->net, *dcb))
            return FALSE;
        std::lock_guard<std::mutex> guard(device->lock);
        device->dcb = *dcb;
        return TRUE;
    }
    std::lock_guard<std::mutex> guard(device->lock);
    termios before{};
    if (tcgetattr(device->fd, &before) != 0)
        return posix::Fail(posix::Win32ErrorFromErrno(errno));
    DWORD oldBaud = posix::BaudOf(device->fd, before);
    termios t = before;
    posix::ApplyDcb(t, *dcb);
    if (!posix::SetRate(device->fd, t, dcb->BaudRate)) {
        DWORD error = GetLastError();
        tcsetattr(device->fd, TCSANOW, &before);
        speed_t unused;
        if (!posix::SpeedFor(oldBaud, &unused) && oldBaud != 0)
            posix::SetCustomBaud(device->fd, oldBaud);
        return posix::Fail(error);
    }
    posix::ApplyModemLines(device->fd, *dcb);
    device->dcb = *dcb;
    return TRUE;
}
