// tavrel-bench-peer: prints READY <slave path>, then serves one host on that
// pty. Commands on standard input, one a line, each answered with OK:
//   sink N     read N bytes and check them against the pattern; then
//              "SUNK <bytes> <first bad offset or -1> <stray bytes so far>"
//   source N   send N pattern bytes; then "SOURCED <bytes>"
//   duplex N   both at once
//   source-doubled N   N + 1 bytes: the pattern with byte N/2 sent twice
//   echo       send back every byte that arrives; stop ends it ("OK stray=<n>")
//   paced-echo NS  answer every line with the same line, taking and sending
//              one byte per NS nanoseconds (a slow line); stop ends it
//   paced-version NS LINES  likewise, but answer only "VER" lines, with
//              LINES - 1 lines "VER SIM 1.0.<i>" and "VER END 0"
// Bytes that arrive while no job expects them are counted as stray. End of
// input ends the program.
#include "peer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

PeerJobs jobs;
char control[4096];
size_t controlCount = 0;
unsigned char incoming[65536];

// Returns false at end of input or on quit.
bool ReadControl() {
    ssize_t got = read(0, control + controlCount, sizeof control - 1 - controlCount);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return false;
    controlCount += size_t(got);
    for (;;) {
        char *end = static_cast<char *>(memchr(control, '\n', controlCount));
        if (end == nullptr)
            break;
        *end = '\0';
        if (!PeerCommand(&jobs, control))
            return false;
        size_t used = size_t(end - control) + 1;
        memmove(control, control + used, controlCount - used);
        controlCount -= used;
    }
    if (controlCount == sizeof control - 1)
        controlCount = 0; // an overlong line is dropped
    return true;
}

bool ReadMaster(int master) {
    size_t room = jobs.echo ? ECHO_CAPACITY - jobs.echoCount : sizeof incoming;
    if (room > sizeof incoming)
        room = sizeof incoming;
    ssize_t got = read(master, incoming, room);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    PeerReceived(&jobs, incoming, size_t(got));
    return true;
}

uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// One turn of the paced echo; false when the master or the control failed.
bool ServePaced(int master) {
    pollfd entries[2] = {{0, POLLIN, 0}, {master, PacedEvents(&jobs.paced), 0}};
    uint64_t waitNs = PacedWaitNs(&jobs.paced, MonotonicNs());
    timespec limit{time_t(waitNs / 1000000000u), long(waitNs % 1000000000u)};
    if (ppoll(entries, 2, waitNs == UINT64_MAX ? nullptr : &limit, nullptr) < 0)
        return errno == EINTR;
    if ((entries[0].revents & (POLLIN | POLLHUP)) && !ReadControl())
        exit(0);
    return PacedStep(&jobs.paced, master, entries[1].revents & POLLIN, MonotonicNs());
}

} // namespace

int main() {
    PeerPty pty{-1, -1, std::string()};
    std::string error;
    if (!PeerPtyOpen(&pty, &error)) {
        fprintf(stderr, "tavrel-bench-peer: %s\n", error.c_str());
        return 1;
    }
    if (!PeerJobsReset(&jobs)) {
        fprintf(stderr, "tavrel-bench-peer: no memory for the pattern\n");
        return 1;
    }
    printf("READY %s\n", pty.slavePath.c_str());
    fflush(stdout);
    for (;;) {
        if (jobs.paced.active) {
            if (!ServePaced(pty.master))
                return 1;
            continue;
        }
        pollfd entries[2] = {{0, POLLIN, 0}, {pty.master, 0, 0}};
        if (PeerWantsRead(&jobs))
            entries[1].events |= POLLIN;
        if (PeerWantsWrite(&jobs))
            entries[1].events |= POLLOUT;
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if ((entries[0].revents & (POLLIN | POLLHUP)) && !ReadControl())
            return 0;
        if ((entries[1].revents & POLLIN) && !ReadMaster(pty.master))
            return 1;
        // An echo goes out at once rather than after another poll.
        if ((entries[1].revents & (POLLIN | POLLOUT)) && PeerWantsWrite(&jobs) &&
            !PeerTransmit(&jobs, pty.master))
            return 1;
    }
}
