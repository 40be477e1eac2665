/*
 * Reads the monotonic clock, which setting the wall time does not move, and sleeps for whole
 * durations.
 */
#include "clock.h"

#include <cerrno>
#include <ctime>

uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

double MsBetween(uint64_t startNs, uint64_t endNs) {
    return double(endNs - startNs) / 1e6;
}

void SleepMs(unsigned ms) {
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time remaining in left, so the next round sleeps only
    // the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
