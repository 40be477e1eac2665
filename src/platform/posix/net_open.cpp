// CreateFileA for a network port: resolve, connect, and on rfc2217:// the
// negotiation of the com port option, each within its bound and all within
// the open's. The device's descriptor is its end of a local stream pair;
// the pump carries the other end to the server.
#include "comm.h"
#include "net.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {

namespace {

// Small buffers in the pair, so that bytes written wait in the pump's hands
// or the server's, where a purge reaches them, rather than in the pair.
const int PAIR_BUFFER = 4096;

void ShrinkBuffers(int fd) {
    int size = PAIR_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

HANDLE FailLink(NetLink &link, int deviceFd, DWORD error) {
    StopNetLink(link);
    return FailOpen(deviceFd, error);
}

} // namespace

HANDLE OpenNetworkDevice(const char *name) {
    NetAddress address;
    if (!ParseNetworkName(name, &address))
        return FailOpen(-1, ERROR_INVALID_NAME);
    uint64_t deadline = MonotonicMs() + NET_OPEN_MS;
    DWORD error = ERROR_SUCCESS;
    int s = ConnectTo(address, deadline, &error);
    if (s < 0)
        return FailOpen(-1, error);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return FailOpen(s, Win32ErrorFromErrno(errno));
    ShrinkBuffers(pair[0]);
    ShrinkBuffers(pair[1]);
    std::shared_ptr<NetLink> link(new NetLink, DestroyNetLink);
    link->telnet = address.telnet;
    link->socket = s;
    link->local = pair[1];
    link->wakeFd = CreateSignalFd(false);
    link->negotiating = address.telnet;
    if (address.telnet)
        QueueCommandLocked(*link, ComPortOffer()); // the pump is not running yet
    if (link->wakeFd < 0 || !StartNetLink(link))
        return FailLink(*link, pair[0], ERROR_NOT_ENOUGH_MEMORY);
    if (address.telnet) {
        uint64_t step = MonotonicMs() + NET_STEP_MS;
        error = AwaitNegotiation(*link, step < deadline ? step : deadline);
        if (error != ERROR_SUCCESS)
            return FailLink(*link, pair[0], error);
        std::lock_guard<std::mutex> guard(link->lock);
        link->line.baud = link->decoder.port.replies[COM_SET_BAUDRATE];
        link->openDeadline = deadline;
    }
    return InsertDevice(pair[0], link);
}

} // namespace posix
