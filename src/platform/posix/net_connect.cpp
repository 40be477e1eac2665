// Resolving and connecting for a network port, each step bounded: the name
// is looked up on a thread of its own (a lookup that outlives its bound is
// left to finish on its own), and each address is tried with a non-blocking
// connect within what is left.
#include "net.h"
#include "objects.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {

namespace {

// A lookup on a thread of its own, so that the opener can stop waiting for
// it; the record is shared, so a lookup that outlives its bound finishes on
// its own and frees what it found.
struct Lookup {
    std::string host;
    std::string port;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false; // guarded by lock, like the two below
    bool abandoned = false;
    int status = EAI_AGAIN;
    addrinfo *result = nullptr;
};

void *RunLookup(void *argument) {
    std::shared_ptr<Lookup> *held = static_cast<std::shared_ptr<Lookup> *>(argument);
    std::shared_ptr<Lookup> lookup = std::move(*held);
    delete held;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *result = nullptr;
    int status = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &result);
    std::lock_guard<std::mutex> guard(lookup->lock);
    if (lookup->abandoned) {
        if (status == 0)
            freeaddrinfo(result);
        return nullptr;
    }
    lookup->status = status;
    lookup->result = result;
    lookup->finished = true;
    lookup->done.notify_all();
    return nullptr;
}

DWORD LookupError(int status) {
    return status == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
}

// The addresses of the host, or null with *error set.
addrinfo *Resolve(const NetAddress &address, uint64_t deadline, DWORD *error) {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = address.host;
    lookup->port = address.port;
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    std::shared_ptr<Lookup> *held = new std::shared_ptr<Lookup>(lookup);
    int started = pthread_create(&thread, &attributes, RunLookup, held);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        delete held;
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(lookup->lock);
    while (!lookup->finished) {
        uint64_t now = MonotonicMs();
        if (now >= deadline) {
            lookup->abandoned = true;
            *error = WSATRY_AGAIN;
            return nullptr;
        }
        lookup->done.wait_for(guard, std::chrono::milliseconds(deadline - now));
    }
    if (lookup->status != 0)
        *error = LookupError(lookup->status);
    return lookup->status == 0 ? lookup->result : nullptr;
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
