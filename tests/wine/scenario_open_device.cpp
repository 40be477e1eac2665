// Ports above COM9 through TavrelCOMOpenDevice: two dosdevices links and a
// port the registry maps, each named another way; TavrelCOMOpen still
// refuses the number, a missing port says ERROR_FILE_NOT_FOUND, a bad name
// ERROR_INVALID_NAME. The last port's input is discarded without a byte sent.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

#include <stdio.h>

namespace {

const unsigned PORTS = 3;

// Waits until the receive queue holds at least n bytes.
int QueuedAtLeast(const ApiTable &api, void *port, unsigned n) {
    double start = NowMs();
    while (api.getInfo(port, INFO_RECEIVE_QUEUED) < n) {
        if (NowMs() - start > WAIT_BOUND_MS)
            return 0;
        Sleep(1);
    }
    return 1;
}

void CheckRefusals(const ApiTable &api, unsigned com) {
    Check(api.open(com, nullptr, nullptr) == nullptr, "Open(%u) gave a handle", com);
    Check(api.openError() == OPEN_ERROR_BAD_PORT, "Open(%u): open error %u, expected 87", com,
          api.openError());
    Check(api.openDevice("\\\\.\\COM40", nullptr, nullptr) == nullptr, "the unmapped COM40 opened");
    Check(api.openError() == OPEN_ERROR_NO_DEVICE, "COM40: open error %u, expected 2",
          api.openError());
    const char *const bad[] = {"COM256", "COM1x", "NUL", "C:\\COM12", "", nullptr};
    for (const char *name : bad) {
        Check(api.openDevice(name, nullptr, nullptr) == nullptr, "'%s' opened",
              name != nullptr ? name : "(NULL)");
        Check(api.openError() == OPEN_ERROR_BAD_NAME, "'%s': open error %u, expected 123",
              name != nullptr ? name : "(NULL)", api.openError());
    }
}

} // namespace

void RunOpenDevice(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    CheckRefusals(api, ctx.ports[0]);
    char names[PORTS][24];
    snprintf(names[0], sizeof names[0], "COM%u", ctx.ports[0]);
    snprintf(names[1], sizeof names[1], "\\\\.\\COM%u", ctx.ports[1]);
    snprintf(names[2], sizeof names[2], "com%u", ctx.ports[2]);
    // The middle one identifies its instrument as well.
    const char *expected[PORTS] = {nullptr, "TAVREL", nullptr};
    void *ports[PORTS] = {};
    for (unsigned k = 0; k < PORTS; ++k) {
        ports[k] = api.openDevice(names[k], expected[k], nullptr);
        if (!Check(ports[k] != nullptr, "OpenDevice(%s) failed, open error %u", names[k],
                   api.openError()))
            continue;
        Check(api.openError() == OPEN_ERROR_NONE, "%s: open error %u after success", names[k],
              api.openError());
        Check(api.getInfo(ports[k], INFO_BAUD) == 9600, "%s: INFO_BAUD %u", names[k],
              api.getInfo(ports[k], INFO_BAUD));
        Check(api.getInfo(ports[k], INFO_FLOW) == FLOW_XONXOFF, "%s: INFO_FLOW %u", names[k],
              api.getInfo(ports[k], INFO_FLOW));
    }
    if (ports[0] != nullptr)
        PingPong(api, ports[0]);
    if (ports[1] != nullptr)
        PingPong(api, ports[1]);
    if (ports[2] != nullptr) {
        // A reply left unread is thrown away; the next one is read first.
        Check(api.write(ports[2], "PING\n") == 1, "PING refused");
        if (Check(QueuedAtLeast(api, ports[2], 5), "no PONG queued on %s", names[2])) {
            Check(api.discardInput(ports[2]) == 1, "DiscardInput failed");
            Check(api.getInfo(ports[2], INFO_RECEIVE_QUEUED) == 0, "%u bytes left after discard",
                  api.getInfo(ports[2], INFO_RECEIVE_QUEUED));
        }
        SimCommand(2, "send after");
        ExpectLine(api, ports[2], "after");
        PingPong(api, ports[2]);
    }
    for (void *port : ports)
        if (port != nullptr)
            ClosePort(api, port);
}
