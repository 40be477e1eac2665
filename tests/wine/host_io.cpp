/*
 * Moves lines and bytes through the bound API by polling: each helper tries a call, sleeps briefly
 * when nothing moved, and gives up after a deadline. The line helpers build on WaitLine and report
 * through Check, while the byte helpers return their result for the caller to judge.
 */
#include "host_io.h"

#include "host_check.h"

#include <string.h>

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

int WaitLine(const ApiTable &api, void *port, char *out, unsigned capacity, DWORD boundMs) {
    double end = NowMs() + boundMs;
    while (!api.read(port, out, capacity)) {
        // Tested only after a failed read, so even a bound of 0 allows one attempt.
        if (NowMs() > end)
            return 0;
        Sleep(2);
    }
    return 1;
}

int ExpectLine(const ApiTable &api, void *port, const char *expected) {
    char line[512];
    if (!Check(WaitLine(api, port, line, sizeof line), "no line came, expected '%s'", expected))
        return 0;
    return Check(strcmp(line, expected) == 0, "got line '%s', expected '%s'", line, expected);
}

unsigned ReadExactly(const ApiTable &api, void *port, unsigned char *out, unsigned n,
                     DWORD boundMs) {
    double end = NowMs() + boundMs;
    unsigned got = 0;
    // On a timeout the count is short, and the bytes so far are in out.
    while (got < n && NowMs() <= end) {
        unsigned step = api.readBinary(port, out + got, n - got);
        got += step;
        if (step == 0)
            Sleep(2);
    }
    return got;
}

int WriteAll(const ApiTable &api, void *port, const unsigned char *bytes, unsigned n,
             unsigned chunk, DWORD boundMs) {
    double end = NowMs() + boundMs;
    unsigned done = 0;
    while (done < n) {
        // With n = 10 and chunk = 4 the pieces are 4, 4 and 2. chunk must be above 0, or done
        // would not advance.
        unsigned piece = n - done < chunk ? n - done : chunk;
        if (api.writeBinary(port, bytes + done, piece))
            done += piece;
        else if (NowMs() > end)
            return 0;
        else
            Sleep(2);
    }
    return 1;
}

int PingPong(const ApiTable &api, void *port) {
    // No reply is awaited when the write was refused.
    return Check(api.write(port, "PING\n") == 1, "PING refused") && ExpectLine(api, port, "PONG");
}

// Under Wine a read with nothing buffered stays pending until data arrives
// (Windows returns it empty at once); the close cancels it. The transcript
// records how long each close took.
void ClosePort(const ApiTable &api, void *port) {
    double start = NowMs();
    api.close(port);
    Note("close took %.0f ms", NowMs() - start);
}
