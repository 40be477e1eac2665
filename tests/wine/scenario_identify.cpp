// The identification dialogue against the instrument's version reply:
// accepted and rejected by name and trailer, revoked by a later line,
// continued with EAK. Each case is a fresh open of the same port.
#include "TavrelCOM.h"
#include "host_check.h"
#include "host_io.h"
#include "host_link.h"
#include "scenarios.h"

namespace {

struct IdentifyCase {
    const char *name;
    const char *trailer;
    bool accepted;
};

const char *Shown(const char *s) {
    return s != nullptr ? s : "NULL";
}

// An accepted port has read the reply up to its end line and works.
void RunCases(const HostContext &ctx, const IdentifyCase *cases, unsigned count) {
    const ApiTable &api = *ctx.api;
    unsigned com = ctx.ports[0];
    for (unsigned i = 0; i < count; ++i) {
        const IdentifyCase &c = cases[i];
        double start = NowMs();
        void *port = api.open(com, c.name, c.trailer);
        Note("open(%s, %s) %s after %.0f ms", Shown(c.name), Shown(c.trailer),
             port != nullptr ? "accepted" : "refused", NowMs() - start);
        Check((port != nullptr) == c.accepted, "open(%s, %s) should be %s", Shown(c.name),
              Shown(c.trailer), c.accepted ? "accepted" : "refused");
        if (port == nullptr)
            continue;
        char line[256] = "x";
        Check(api.read(port, line, sizeof line) == 0, "reply left over after the end line: '%s'",
              line);
        PingPong(api, port);
        ClosePort(api, port);
    }
}

} // namespace

// Instrument: --name TAVREL --version 2.1.0 --trailer X1
void RunIdentify(const HostContext &ctx) {
    const IdentifyCase cases[] = {
        {"TAVREL", "X1", true},     {"TAVREL", nullptr, true}, {nullptr, "X1", true},
        {"TAVREL", "X2", false},    {"OTHER", nullptr, false}, {nullptr, "X2", false},
        {"tavrel", nullptr, false}, {"TAVREL", "", false},
    };
    RunCases(ctx, cases, sizeof cases / sizeof cases[0]);
}

// Instrument: --line "VER TAVREL 2.1.0 X1" --line "VER OTHER 3.0.0 X9"
void RunIdentifyRevoke(const HostContext &ctx) {
    const IdentifyCase cases[] = {
        {"TAVREL", "X1", false},   // accepted by the first line, revoked by the second
        {"TAVREL", nullptr, true}, // a name alone is never revoked
        {nullptr, "X9", true},     // a trailer alone: the last line decides
        {nullptr, "X1", false},    {"OTHER", "X9", true},
    };
    RunCases(ctx, cases, sizeof cases / sizeof cases[0]);
}

// Instrument: --name TAVREL --version 2.1.0 --trailer X1 --continuation
//             --eak-line "EAK MODULE 1.0.0 X1"
void RunIdentifyContinuation(const HostContext &ctx) {
    const IdentifyCase cases[] = {
        {"TAVREL", "X1", true},
        {nullptr, "X1", true},
        {"MODULE", nullptr, true}, // the name is found in the continued reply
        {nullptr, "X2", false},
    };
    RunCases(ctx, cases, sizeof cases / sizeof cases[0]);
}

// Instrument: --hear 19200 --name TAVREL. The first pass hears no line at all,
// so the port moves to 19200 baud, asks again, and stays there.
void RunIdentifyFallback(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    void *port = api.open(ctx.ports[0], "TAVREL", nullptr);
    if (!Check(port != nullptr, "not accepted after the fallback"))
        return;
    char answer[ANSWER_SIZE];
    const char *settings = "";
    if (Check(AskRunner(answer, &settings, "TERMIOS 0 after-fallback"), "%s", answer))
        Check(AnswerField(settings, "speed") == 19200 && AnswerField(settings, "ixon") == 1,
              "line not at 19200 with XON/XOFF: %s", settings);
    PingPong(api, port);
    ClosePort(api, port);
}

// Instrument: --hear never. Both passes go unanswered; the port is free again.
void RunIdentifySilent(const HostContext &ctx) {
    const ApiTable &api = *ctx.api;
    double start = NowMs();
    void *port = api.open(ctx.ports[0], "TAVREL", nullptr);
    Note("silent open ended after %.0f ms", NowMs() - start);
    if (!Check(port == nullptr, "a silent instrument was accepted"))
        ClosePort(api, port);
    AwaitReport(0, 1, "^BAUD 19200$");
    port = api.open(ctx.ports[0], nullptr, nullptr);
    if (!Check(port != nullptr, "the port did not open again"))
        return;
    char answer[ANSWER_SIZE];
    const char *settings = "";
    if (Check(AskRunner(answer, &settings, "TERMIOS 0 reopened"), "%s", answer))
        Check(AnswerField(settings, "speed") == 9600, "reopened line not at 9600: %s", settings);
    ClosePort(api, port);
}
