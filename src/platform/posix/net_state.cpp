// The line settings of a network port. On rfc2217:// each setting goes to
// the server and counts once it has answered with the same value: one it
// answers differently is refused, and the line goes back to what it was, as
// a tty refuses a rate it cannot take. DTR and RTS are not sent: servers do
// not answer them for every device. On tcp:// the server's settings hold:
// the rate reads as 0 (unknown), flow as none, and a change is refused.
#include "net.h"
#include "objects.h"

#include <sys/socket.h>

namespace posix {

namespace {

const uint8_t PARITY_VALUES[] = {PARITY_NONE, PARITY_ODD, PARITY_EVEN, PARITY_MARK, PARITY_SPACE};
const uint8_t STOPSIZE_VALUES[] = {STOPSIZE_1, STOPSIZE_1_5, STOPSIZE_2}; // by DCB StopBits

template <size_t N> BYTE IndexOf(const uint8_t (&values)[N], uint8_t value) {
    for (size_t i = 0; i < N; ++i)
        if (values[i] == value)
            return BYTE(i);
    return 0;
}

bool Valid(const DCB &dcb) {
    return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
           dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS &&
           dcb.fRtsControl != RTS_CONTROL_TOGGLE &&
           !((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar);
}

NetLine LineOf(const DCB &dcb) {
    NetLine line;
    line.baud = dcb.BaudRate;
    line.dataSize = dcb.ByteSize;
    line.parity = PARITY_VALUES[dcb.Parity];
    line.stopSize = STOPSIZE_VALUES[dcb.StopBits];
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        line.flow = CONTROL_FLOW_RTSCTS;
    else if (dcb.fOutX || dcb.fInX)
        line.flow = CONTROL_FLOW_XONXOFF;
    else
        line.flow = CONTROL_FLOW_NONE;
    return line;
}

const uint32_t LINE_COMMANDS = (1u << COM_SET_BAUDRATE) | (1u << COM_SET_DATASIZE) |
                               (1u << COM_SET_PARITY) | (1u << COM_SET_STOPSIZE) |
                               (1u << COM_SET_CONTROL);

std::string LineMessages(const NetLine &line) {
    return ComPortBaud(line.baud) + ComPortByte(COM_SET_DATASIZE, line.dataSize) +
           ComPortByte(COM_SET_PARITY, line.parity) + ComPortByte(COM_SET_STOPSIZE, line.stopSize) +
           ComPortByte(COM_SET_CONTROL, line.flow);
}

NetLine Answered(const ComPortState &port) {
    NetLine line;
    line.baud = port.replies[COM_SET_BAUDRATE];
    line.dataSize = uint8_t(port.replies[COM_SET_DATASIZE]);
    line.parity = uint8_t(port.replies[COM_SET_PARITY]);
    line.stopSize = uint8_t(port.replies[COM_SET_STOPSIZE]);
    line.flow = uint8_t(port.replies[COM_SET_CONTROL]);
    return line;
}

bool Same(const NetLine &a, const NetLine &b) {
    return a.baud == b.baud && a.dataSize == b.dataSize && a.parity == b.parity &&
           a.stopSize == b.stopSize && a.flow == b.flow;
}

// Waits for the server's answer to each line command queued: ERROR_SUCCESS
// when it holds them as asked, else why not; *held is what it answered.
DWORD AwaitLineAnswers(NetLink &link, std::unique_lock<std::mutex> &guard, const NetLine &asked,
                       NetLine *held) {
    uint64_t now = MonotonicMs();
    uint64_t deadline = now + NET_STEP_MS;
    if (now < link.openDeadline && link.openDeadline < deadline)
        deadline = link.openDeadline; // the settings of the open, within its bound
    for (;;) {
        if (link.gone)
            return ERROR_BROKEN_PIPE;
        if (link.stop)
            return ERROR_OPERATION_ABORTED; // closed: no answer can come any more
        if ((link.decoder.port.answered & LINE_COMMANDS) == LINE_COMMANDS)
            break;
        now = MonotonicMs();
        if (now >= deadline)
            return ERROR_NOT_READY; // a server that does not answer its settings
        link.changed.wait_for(guard, std::chrono::milliseconds(deadline - now));
    }
    *held = Answered(link.decoder.port);
    if (!Same(*held, asked))
        return ERROR_INVALID_PARAMETER;
    link.line = asked;
    return ERROR_SUCCESS;
}

// Sends the settings and waits for the answers. While it waits the pump reads
// the server past its backlog limit, since the answers may sit behind data
// the device has not read yet.
DWORD Apply(NetLink &link, const NetLine &asked, NetLine *held) {
    std::unique_lock<std::mutex> guard(link.lock);
    link.decoder.port.answered &= ~LINE_COMMANDS;
    QueueCommandLocked(link, LineMessages(asked));
    ++link.answersAwaited;
    WakePump(link);
    DWORD error = AwaitLineAnswers(link, guard, asked, held);
    --link.answersAwaited;
    return error;
}

void Drain(int fd) {
    char discard[4096];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

BOOL NetGetState(NetLink &link, const DCB &kept, DCB *dcb) {
    NetLine line;
    if (link.telnet) {
        std::lock_guard<std::mutex> guard(link.lock);
        line = link.line;
    }
    *dcb = kept;
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = line.baud;
    dcb->ByteSize = line.dataSize;
    dcb->Parity = IndexOf(PARITY_VALUES, line.parity);
    dcb->StopBits = IndexOf(STOPSIZE_VALUES, line.stopSize);
    dcb->fOutX = dcb->fInX = line.flow == CONTROL_FLOW_XONXOFF ? 1 : 0;
    dcb->fOutxCtsFlow = line.flow == CONTROL_FLOW_RTSCTS ? 1 : 0;
    if (line.flow == CONTROL_FLOW_RTSCTS)
        dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
    else if (dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        dcb->fRtsControl = RTS_CONTROL_ENABLE;
    return TRUE;
}

BOOL NetSetState(NetLink &link, const DCB &dcb) {
    if (!link.telnet)
        return Fail(ERROR_NOT_SUPPORTED);
    if (!Valid(dcb))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> one(link.settingsLock);
    NetLine before;
    {
        std::lock_guard<std::mutex> guard(link.lock);
        before = link.line;
    }
    NetLine held;
    DWORD error = Apply(link, LineOf(dcb), &held);
    if (error == ERROR_SUCCESS)
        return TRUE;
    if (error == ERROR_INVALID_PARAMETER && before.baud != 0)
        Apply(link, before, &held);
    return Fail(error);
}

void NetPurge(NetLink &link, int deviceFd, bool transmit, bool received) {
    {
        std::lock_guard<std::mutex> guard(link.lock);
        if (transmit) {
            Drain(link.local);
            // Data not yet started goes; a piece begun is finished, so the
            // server never sees half of a doubled 0xFF.
            size_t keep = link.outSent > 0 ? 1 : 0;
            std::deque<OutPiece> kept;
            link.outBytes = 0;
            for (size_t i = 0; i < link.out.size(); ++i) {
                if (i < keep || !link.out[i].data) {
                    link.outBytes += link.out[i].bytes.size() - (i == 0 ? link.outSent : 0);
                    kept.push_back(std::move(link.out[i]));
                }
            }
            if (keep == 0)
                link.outSent = 0;
            link.out.swap(kept);
        }
        if (received) {
            link.backlog.clear();
            Drain(deviceFd);
        }
        if (link.telnet && transmit) {
            link.decoder.port.answered &= ~(1u << COM_PURGE_DATA);
            link.purgeAwaited = true;
            link.purgeDeadline = MonotonicMs() + NET_STEP_MS;
        }
        if (link.telnet) {
            uint8_t which =
                transmit && received ? PURGE_BOTH : (transmit ? PURGE_TRANSMIT : PURGE_RECEIVED);
            QueueCommandLocked(link, ComPortByte(COM_PURGE_DATA, which));
        }
    }
    WakePump(link);
}

} // namespace posix
