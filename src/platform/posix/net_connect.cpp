// Resolving and connecting for a network port, each step bounded: the name
// is looked up asynchronously (a lookup that outlives its bound is left to
// finish on its own), and each address is tried with a non-blocking connect
// within what is left.
#include "net.h"
#include "objects.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {

namespace {

struct Lookup {
    gaicb request{};
    addrinfo hints{};
    std::string host;
    std::string port;
};

timespec Span(uint64_t ms) {
    return timespec{time_t(ms / 1000), long(ms % 1000) * 1000000L};
}

DWORD LookupError(int status) {
    return status == EAI_AGAIN || status == EAI_INPROGRESS ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
}

// The addresses of the host, or null with *error set.
addrinfo *Resolve(const NetAddress &address, uint64_t deadline, DWORD *error) {
    Lookup *lookup = new Lookup;
    lookup->host = address.host;
    lookup->port = address.port;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb *list[1] = {&lookup->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lookup;
        *error = WSATRY_AGAIN;
        return nullptr;
    }
    int status;
    while ((status = gai_error(&lookup->request)) == EAI_INPROGRESS) {
        uint64_t now = MonotonicMs();
        if (now >= deadline)
            break;
        timespec left = Span(deadline - now);
        gai_suspend(list, 1, &left);
    }
    if (status == EAI_INPROGRESS) {
        int cancelled = gai_cancel(&lookup->request);
        if (cancelled == EAI_NOTCANCELED) {
            *error = WSATRY_AGAIN; // still running: its record must outlive it
            return nullptr;
        }
        status = cancelled == EAI_ALLDONE ? gai_error(&lookup->request) : EAI_AGAIN;
    }
    addrinfo *result = status == 0 ? lookup->request.ar_result : nullptr;
    if (status != 0)
        *error = LookupError(status);
    delete lookup;
    return result;
}

DWORD ConnectError(int error) {
    switch (error) {
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH:
        return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
        return ERROR_HOST_UNREACHABLE;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    default:
        return Win32ErrorFromErrno(error);
    }
}

// One address; the socket, or -1 with the errno in *failure.
int Attempt(const addrinfo &entry, uint64_t deadline, int *failure) {
    int s = socket(entry.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *failure = errno;
        return -1;
    }
    if (connect(s, entry.ai_addr, entry.ai_addrlen) != 0 && errno != EINPROGRESS) {
        *failure = errno;
        close(s);
        return -1;
    }
    for (;;) {
        pollfd entry{s, POLLOUT, 0};
        int ready = poll(&entry, 1, PollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            *failure = ETIMEDOUT;
            close(s);
            return -1;
        }
        break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        *failure = error != 0 ? error : errno;
        close(s);
        return -1;
    }
    // A query's line leaves at once instead of waiting for the last one's ack.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

} // namespace

int ConnectTo(const NetAddress &address, uint64_t deadline, DWORD *error) {
    uint64_t step = MonotonicMs() + NET_STEP_MS;
    addrinfo *found = Resolve(address, step < deadline ? step : deadline, error);
    if (found == nullptr)
        return -1;
    step = MonotonicMs() + NET_STEP_MS;
    int failure = ECONNREFUSED;
    int s = -1;
    for (addrinfo *entry = found; entry != nullptr && s < 0; entry = entry->ai_next)
        s = Attempt(*entry, step < deadline ? step : deadline, &failure);
    freeaddrinfo(found);
    if (s < 0)
        *error = ConnectError(failure);
    return s;
}

} // namespace posix
