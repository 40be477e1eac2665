// TavrelCOMSetParam as the pty sees it. Wine maps RTS/CTS to CRTSCTS, which a
// pty ignores (traffic still flows), and only CRTSCTS can be read back: the
// DCB's handshake setting does not survive Wine's round trip. DTR, raised by
// every setting, cannot be seen at all: a pty has no modem lines.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

namespace {

struct ParamCase {
    unsigned baud;
    unsigned flow;
    int result;
    long speed, ixon, ixoff, crtscts; // the line afterwards
};

// A refused selector leaves the line as the case before left it. So does a
// rate the line does not take: rate 0 (the hang-up rate) is refused before
// the line is touched, and Wine sets other rates it has no speed for to
// 38400, which the read-back shows; the line then goes back.
const ParamCase CASES[] = {
    {19200, FLOW_RTSCTS, 1, 19200, 0, 0, 1},  {9600, 3, 0, 19200, 0, 0, 1},
    {9600, 0xFFFFFFFFu, 0, 19200, 0, 0, 1},   {115200, FLOW_NONE, 1, 115200, 0, 0, 0},
    {9600, FLOW_XONXOFF, 1, 9600, 1, 1, 0},   {19200, FLOW_RTSCTS, 1, 19200, 0, 0, 1},
    {0, FLOW_XONXOFF, 0, 19200, 0, 0, 1},     {1, FLOW_XONXOFF, 0, 19200, 0, 0, 1},
    {12345, FLOW_XONXOFF, 0, 19200, 0, 0, 1}, {4000000000u, FLOW_XONXOFF, 0, 19200, 0, 0, 1},
};

} // namespace

void RunSetParam(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "Open failed"))
        return;
    char opened[ANSWER_SIZE];
    const char *settings = "";
    if (Check(AskRunner(opened, &settings, "TERMIOS 0 opened"), "%s", opened))
        Check(AnswerField(settings, "speed") == 9600, "the open left the line at %s", settings);
    unsigned index = 0;
    for (const ParamCase &c : CASES) {
        int result = api.setParam(port, c.baud, c.flow);
        Check(result == c.result, "case %u: SetParam(%u, %u) gave %d", index, c.baud, c.flow,
              result);
        char answer[ANSWER_SIZE];
        const char *t = "";
        if (Check(AskRunner(answer, &t, "TERMIOS 0 case-%u", index), "%s", answer))
            Check(AnswerField(t, "speed") == c.speed && AnswerField(t, "ixon") == c.ixon &&
                      AnswerField(t, "ixoff") == c.ixoff && AnswerField(t, "crtscts") == c.crtscts,
                  "case %u: line is %s", index, t);
        PingPong(api, port);
        ++index;
    }
    Check(api.getError(port) == 0, "an error was latched");
    ClosePort(api, port);
}
