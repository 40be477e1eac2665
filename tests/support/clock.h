// Waiting on conditions and measuring spans on the steady clock.
#ifndef TAVRELCOM_TEST_CLOCK_H
#define TAVRELCOM_TEST_CLOCK_H

#include <chrono>
#include <functional>

// Milliseconds on the steady clock since the given moment.
long long ElapsedMs(std::chrono::steady_clock::time_point since);

// Polls condition every millisecond until it holds or timeoutMs passed.
bool WaitUntil(const std::function<bool()> &condition, unsigned timeoutMs);

#endif
