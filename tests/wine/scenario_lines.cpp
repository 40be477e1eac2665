// Line traffic both ways: CR/LF runs, line ends in front of text, NUL bytes
// inside lines, and lines longer than the host's buffer.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

#include <string.h>

namespace {

struct IncomingCase {
    const char *hex;      // what the instrument sends
    const char *lines[3]; // what the host must read, in order
};

const IncomingCase INCOMING[] = {
    {"41 0d 0a 0d 0a 0d 42 0a 0a", {"A", "B", nullptr}}, // a run of line ends is one end
    {"0a 0d 0a 43 0d", {"C", nullptr, nullptr}},         // line ends in front are skipped
    {"44 0a 0a 0a 0d 45 0d 0a 46 0a", {"D", "E", "F"}},
};

void CheckIncoming(const ApiTable &api, void *port) {
    for (const IncomingCase &c : INCOMING) {
        char command[128] = "sendhex ";
        strcat(command, c.hex);
        SimCommand(0, command);
        for (const char *expected : c.lines)
            if (expected != nullptr)
                ExpectLine(api, port, expected);
        char line[64] = "x";
        Check(api.read(port, line, sizeof line) == 0 && line[0] == '\0', "extra line '%s' after %s",
              line, c.hex);
    }
}

// A NUL inside a line is delivered like any other byte.
void CheckNulBytes(const ApiTable &api, void *port) {
    SimCommand(0, "sendhex 41 00 42 0a");
    char line[16];
    memset(line, 'x', sizeof line);
    if (Check(WaitLine(api, port, line, sizeof line), "no line with a NUL came"))
        Check(memcmp(line, "A\0B\0", 4) == 0, "line with a NUL read as %02x %02x %02x %02x",
              line[0], line[1], line[2], line[3]);
    // And towards the instrument: it echoes the text after "ECHO ".
    Check(api.writeBinary(port, "ECHO a\0b\n", 9) == 1, "WriteBinary with a NUL refused");
    memset(line, 'x', sizeof line);
    if (Check(WaitLine(api, port, line, sizeof line), "no echo of the NUL line"))
        Check(memcmp(line, "a\0b\0", 4) == 0, "echo read as %02x %02x %02x %02x", line[0], line[1],
              line[2], line[3]);
}

// Pieces of capacity - 1 bytes; a line of exactly capacity - 1 comes whole.
void CheckLongLine(const ApiTable &api, void *port, unsigned length, unsigned capacity) {
    char text[3100];
    for (unsigned i = 0; i < length; ++i)
        text[i] = char('a' + i % 26);
    char command[3200] = "ECHO ";
    memcpy(command + 5, text, length);
    strcpy(command + 5 + length, "\r\n");
    Check(api.write(port, command) == 1, "ECHO of %u bytes refused", length);
    char piece[300];
    unsigned got = 0, pieces = 0;
    while (got < length) {
        if (!Check(WaitLine(api, port, piece, capacity), "line of %u stopped at %u", length, got))
            return;
        unsigned n = unsigned(strlen(piece));
        bool whole = got + n == length;
        Check(n == capacity - 1 || whole, "piece of %u bytes with capacity %u", n, capacity);
        Check(got + n <= length && memcmp(piece, text + got, n) == 0, "piece %u differs", pieces);
        got += n;
        ++pieces;
    }
    unsigned expected = (length + capacity - 2) / (capacity - 1);
    Check(pieces == expected, "line of %u in %u pieces, expected %u", length, pieces, expected);
}

} // namespace

void RunLines(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed"))
        return;
    CheckIncoming(api, port);
    CheckNulBytes(api, port);

    // Two commands in one write, separated by a run of line ends.
    Check(api.write(port, "PING\r\r\n\nPING\n") == 1, "double PING refused");
    ExpectLine(api, port, "PONG");
    ExpectLine(api, port, "PONG");

    const unsigned sizes[][2] = {{200, 64}, {63, 64}, {3000, 256}, {1, 2}};
    for (const auto &s : sizes)
        CheckLongLine(api, port, s[0], s[1]);
    Check(api.getError(port) == 0, "an error was latched");
    ClosePort(api, port);
}
