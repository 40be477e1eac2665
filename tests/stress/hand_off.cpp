/*
 * Two counters carry the state and two eventfds carry the wake-ups. A turn is pending while asked
 * is ahead of answered; each side changes its counter first and then raises the other's eventfd,
 * so a woken waiter finds the new value.
 */
#include "hand_off.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void Raise(int fd) {
    uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written; // a counter that cannot overflow here
}

// Until done() holds or timeoutMs passed; the eventfd only wakes the waiter,
// the atomics say what happened.
template <class Done> bool WaitOn(int fd, int timeoutMs, Done done) {
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (done())
            return true;
        // A negative timeout would make poll wait for ever, so the loop leaves before the time
        // left reaches it.
        long long left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, int(left)) > 0) {
            uint64_t drained;
            ssize_t got = read(fd, &drained, sizeof drained);
            (void)got; // non-blocking: another waker may have drained it
        }
    }
}

} // namespace

bool OpenHandOff(HandOff *handOff) {
    handOff->asked.store(0);
    handOff->answered.store(0);
    handOff->toHelper = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    handOff->toInterrupted = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return handOff->toHelper >= 0 && handOff->toInterrupted >= 0;
}

void CloseHandOff(HandOff *handOff) {
    if (handOff->toHelper >= 0)
        close(handOff->toHelper);
    if (handOff->toInterrupted >= 0)
        close(handOff->toInterrupted);
    handOff->toHelper = handOff->toInterrupted = -1;
}

bool HandTurn(HandOff *handOff, int boundMs) {
    // The interrupted code may be about to read errno, so the calls made here must not change it.
    int savedErrno = errno;
    uint64_t turn = handOff->asked.fetch_add(1) + 1;
    Raise(handOff->toHelper);
    // A late answer to turn 4 can leave its wake-up behind; turn 5 then wakes, sees 4 < 5 and
    // waits on.
    bool back =
        WaitOn(handOff->toInterrupted, boundMs, [&] { return handOff->answered.load() >= turn; });
    errno = savedErrno;
    return back;
}

uint64_t AwaitTurn(HandOff *handOff, int timeoutMs) {
    uint64_t turn = 0;
    WaitOn(handOff->toHelper, timeoutMs, [&] {
        turn = handOff->asked.load();
        return turn > handOff->answered.load();
    });
    // Compared again because turn also holds the last value of asked after a timeout, when it may
    // already be answered.
    return turn > handOff->answered.load() ? turn : 0;
}

void AnswerTurn(HandOff *handOff, uint64_t turn) {
    handOff->answered.store(turn);
    Raise(handOff->toInterrupted);
}
