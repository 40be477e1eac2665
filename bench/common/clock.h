#ifndef BENCH_CLOCK_H
#define BENCH_CLOCK_H

#include <cstdint>

// Monotonic time in nanoseconds.
uint64_t NowNs();
double MsBetween(uint64_t startNs, uint64_t endNs);
void SleepMs(unsigned ms);

#endif
