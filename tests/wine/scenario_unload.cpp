// FreeLibrary with two busy ports open: the first one's output held by the
// instrument's XOFF with a write in flight, the second one receiving lines.
// The detach closes both, the held bytes never go out, the ptys are let go,
// and the host goes on running (a worker left in the unmapped library would
// bring it down) until a new LoadLibraryA starts from a clean slate.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

#include <stdlib.h>

namespace {

long Holders(unsigned sim) {
    char answer[ANSWER_SIZE];
    const char *rest = "";
    if (!Check(AskRunner(answer, &rest, "HOLDERS %u", sim), "%s", answer))
        return -1;
    return atol(rest);
}

} // namespace

void RunUnload(const HostContext &ctx) {
    HMODULE module = nullptr;
    ApiTable api{};
    if (!LoadAndBind(DLL_NAME, &module, &api))
        return;
    void *first = api.open(ctx.ports[0], nullptr, nullptr);
    void *second = api.open(ctx.ports[1], nullptr, nullptr);
    if (!Check(first != nullptr && second != nullptr, "Open failed"))
        return;
    PingPong(api, first);
    PingPong(api, second);
    Check(Holders(0) > 0 && Holders(1) > 0, "an open port's pty is not held");
    if (!Check(SimCommand(0, "xoff") && SimCommand(0, "send held") &&
                   ExpectLine(api, first, "held"),
               "the first port's output is not held"))
        return;
    Check(api.write(first, "ECHO held\n") == 1, "held write refused");
    for (unsigned i = 0; i < 20; ++i)
        Check(SimCommand(1, "send line during the unload"), "the instrument did not send");

    double start = NowMs();
    BOOL freed = FreeLibrary(module);
    Note("FreeLibrary with two ports open took %.0f ms", NowMs() - start);
    Check(freed, "FreeLibrary failed, error %lu", GetLastError());
    Check(GetModuleHandleA(DLL_NAME) == nullptr, "the DLL is still loaded");
    char answer[ANSWER_SIZE];
    Check(AskRunner(answer, nullptr, "RELEASED 0"), "pty 0 not released: %s", answer);
    Check(AskRunner(answer, nullptr, "RELEASED 1"), "pty 1 not released: %s", answer);
    SimCommand(0, "xon");

    ApiTable again{};
    if (!LoadAndBind(DLL_NAME, &module, &again))
        return;
    Check(again.getError(first) == ERROR_INVALID_HANDLE, "a handle survived the unload");
    void *port = again.open(ctx.ports[0], nullptr, nullptr);
    if (Check(port != nullptr, "Open after reloading failed")) {
        PingPong(again, port);
        Check(again.getError(port) == 0, "an error was latched");
        ClosePort(again, port);
    }
    Check(FreeLibrary(module), "second FreeLibrary failed");
}
