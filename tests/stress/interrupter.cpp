/*
 * Aims a one-shot monotonic timer's signal at the thread that calls StartInterrupter, and the
 * signal's handler runs the given pause; InterruptAfter needs that timer to exist, and
 * StopInterrupter deletes it.
 */
#include "interrupter.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

timer_t timer;
void (*pauseProcedure)() = nullptr;

void OnInterrupt(int) {
    // The interrupted code may be about to read errno, which calls in the pause could change.
    int savedErrno = errno;
    if (pauseProcedure != nullptr)
        pauseProcedure();
    errno = savedErrno;
}

} // namespace

bool StartInterrupter(void (*pause)()) {
    pauseProcedure = pause;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGRTMIN, &action, nullptr) != 0)
        return false;
    sigevent request{};
    request.sigev_notify = SIGEV_THREAD_ID;
    request.sigev_signo = SIGRTMIN;
    request.sigev_notify_thread_id = gettid();
    return timer_create(CLOCK_MONOTONIC, &request, &timer) == 0;
}

// A delay of 1500000000 becomes 1 s and 500000000 ns; 0 becomes 1 ns.
void InterruptAfter(long delayNs) {
    // A zero time would disarm the timer instead.
    itimerspec once{{0, 0}, {delayNs / 1000000000L, delayNs % 1000000000L + (delayNs == 0)}};
    timer_settime(timer, 0, &once, nullptr);
}

void StopInterrupter() {
    timer_delete(timer);
    signal(SIGRTMIN, SIG_IGN); // one may still be on its way
    pauseProcedure = nullptr;
}
