// An open without identification: a working handle once the start-up check
// has passed, the line at 9600 baud with XON/XOFF, and not one byte sent.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

void RunOpenPlain(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    unsigned com = ctx.ports[0];
    double start = NowMs();
    void *port = api.open(com, nullptr, nullptr);
    Note("open took %.1f ms", NowMs() - start);
    if (!Check(port != nullptr, "Open(COM%u) failed", com))
        return;
    Check(api.getError(port) == 0, "fresh port has an error latched");
    char line[64] = "x";
    Check(api.read(port, line, sizeof line) == 0 && line[0] == '\0', "a line before any traffic");
    char answer[ANSWER_SIZE];
    Check(AskRunner(answer, nullptr, "TERMIOS 0 opened"), "no line settings: %s", answer);
    AwaitReport(0, 1, "^BAUD 9600$");

    // The receive worker is running: the instrument's words reach the host.
    SimCommand(0, "send ready");
    ExpectLine(api, port, "ready");

    // Windows refuses a second open of a port in use (the DLL then returns
    // NULL); Wine lets the device be opened twice. What Wine can show: the
    // second handle is distinct, and closing it leaves the first one alone.
    void *second = api.open(com, nullptr, nullptr);
    Note("second open of COM%u under Wine: %p", com, second);
    if (second != nullptr) {
        Check(second != port, "the second open returned the first handle");
        ClosePort(api, second);
        Check(api.getError(second) == ERROR_INVALID_HANDLE, "closed second handle still known");
    }
    Check(api.getError(port) == 0, "closing the second handle disturbed the first");

    SimCommand(0, "stats");
    const char *stats = "";
    if (AskRunner(answer, &stats, "AWAIT 0 1 ^STATS "))
        Check(AnswerField(stats, "rx") == 0, "the instrument heard bytes: %s", stats);
    ClosePort(api, port);
    Check(api.getError(port) == ERROR_INVALID_HANDLE, "closed handle still known");
}
