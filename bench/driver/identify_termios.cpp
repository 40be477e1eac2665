// The open's identification dialogue done straight on the tty: "\nVER\n",
// then reply lines until an end line or 2 s; when nothing at all came back,
// 19200 baud and once more. Unlike the library it waits in poll, so it ends
// the moment the end line arrives.
#include "ports.h"

#include "clock.h"

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

const unsigned PASS_MS = 2000;

enum class PassEnd { Finished, Silent, Exhausted };

// "VER <name> <x.y.z>[ trailer]"
bool IsVersionLineOf(const char *line, const char *name) {
    char word[64], found[64];
    unsigned a, b, c;
    return sscanf(line, "%63s %63s %u.%u.%u", word, found, &a, &b, &c) == 5 &&
           strcmp(word, "VER") == 0 && strcmp(found, name) == 0;
}

PassEnd RunPass(BenchPort *port, const char *name, bool *accepted) {
    if (!TERMIOS_OPS.writeText(port, "\nVER\n"))
        return PassEnd::Silent;
    uint64_t deadline = NowNs() + uint64_t(PASS_MS) * 1000000u;
    bool sawLine = false;
    char line[256];
    for (uint64_t now = NowNs(); now < deadline; now = NowNs()) {
        if (!TERMIOS_OPS.readLine(port, line, sizeof line)) {
            TERMIOS_OPS.wait(port, true, false, int((deadline - now) / 1000000u) + 1);
            continue;
        }
        sawLine = true;
        if (IsVersionLineOf(line, name))
            *accepted = true;
        if (strstr(line, "VER END") != nullptr || strstr(line, "EAK END") != nullptr)
            return PassEnd::Finished;
    }
    return sawLine ? PassEnd::Exhausted : PassEnd::Silent;
}

} // namespace

bool IdentifyOnTty(int fd, const char *name) {
    BenchPort port{};
    port.fd = fd;
    bool accepted = false;
    if (RunPass(&port, name, &accepted) != PassEnd::Silent)
        return accepted;
    SetTtyLine(fd, 19200, true);
    RunPass(&port, name, &accepted);
    return accepted;
}
