#include "objects.h"

#include <cerrno>
#include <climits>
#include <ctime>

namespace posix {

// Timed waits run on the monotonic clock so that setting the date cannot
// stretch or cut them.
uint64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

int PollTimeout(uint64_t deadline) {
    if (deadline == UINT64_MAX)
        return -1;
    uint64_t now = MonotonicMs();
    if (now >= deadline)
        return 0;
    uint64_t left = deadline - now;
    return left > INT_MAX ? INT_MAX : int(left);
}

} // namespace posix

// Sleeps the whole time even when a signal interrupts it.
void Sleep(DWORD milliseconds) {
    timespec left{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Milliseconds since an arbitrary start, wrapping as Windows' count does.
DWORD GetTickCount() {
    return DWORD(posix::MonotonicMs());
}
