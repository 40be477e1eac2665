// Opening and closing the port, and telling the user why an open failed.
#include "term_platform.h"

#include "TavrelCOM.h"

namespace {

using Clock = std::chrono::steady_clock;

const unsigned DEFAULT_BAUD = 9600;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string PortName(const TermSession *session) {
    return "COM" + std::to_string(session->options.port);
}

bool WantsIdentification(const TermOptions &options) {
    return options.hasName || options.hasTrailer;
}

std::string Expected(const TermOptions &options) {
    std::string text;
    if (options.hasName)
        text += "name \"" + options.name + "\"";
    if (options.hasTrailer)
        text += std::string(text.empty() ? "" : ", ") + "trailer \"" + options.trailer + "\"";
    return text;
}

// The library only says NULL. A second open without the dialogue tells a
// refused instrument from a port problem; a probe of the device tells which.
TermExit ExplainFailedOpen(const TermSession *session, long long openMs) {
    const TermOptions &options = session->options;
    std::string port = PortName(session);
    if (WantsIdentification(options)) {
        void *plain = TavrelCOMOpen(options.port, nullptr, nullptr);
        if (plain != nullptr) {
            TavrelCOMClose(plain);
            TermFail(port + ": identification rejected after " + std::to_string(openMs) +
                     " ms (expected " + Expected(options) + ")");
            return TERM_EXIT_REJECTED;
        }
    }
    std::string detail;
    switch (ProbePort(options.port, &detail)) {
    case PORT_MISSING:
    case PORT_NOT_SERIAL:
        TermFail(port + ": no such port (" + detail + ")");
        return TERM_EXIT_NO_PORT;
    case PORT_BUSY:
        TermFail(port + ": port busy: another program has it open (" + detail + ")");
        return TERM_EXIT_BUSY;
    case PORT_DENIED:
        TermFail(port + ": cannot open the port (" + detail + ")");
        return TERM_EXIT_OPEN_FAILED;
    case PORT_FREE:
        TermFail(port +
                 ": the port is free but the open failed: line settings refused or "
                 "start-up failed (" +
                 detail + ")");
        return TERM_EXIT_OPEN_FAILED;
    default:
        TermFail(port + ": cannot open the port (" + detail + ")");
        return TERM_EXIT_OPEN_FAILED;
    }
}

TermExit ApplyLineSettings(TermSession *session) {
    const TermOptions &options = session->options;
    if (options.baud == 0 && options.flow < 0)
        return TERM_EXIT_OK;
    unsigned baud = options.baud != 0 ? options.baud : DEFAULT_BAUD;
    unsigned flow = options.flow >= 0 ? unsigned(options.flow) : FLOW_XONXOFF;
    std::string wanted = std::to_string(baud) + " baud, flow " + TermFlowName(int(flow));
    if (!TavrelCOMSetParam(session->port, baud, flow)) {
        TermFail(PortName(session) + ": line settings refused: " + wanted);
        return TERM_EXIT_SETTINGS;
    }
    TermSay(session, "# line set to " + wanted);
    return TERM_EXIT_OK;
}

} // namespace

TermExit SessionOpen(TermSession *session) {
    const TermOptions &options = session->options;
    const char *name = options.hasName ? options.name.c_str() : nullptr;
    const char *trailer = options.hasTrailer ? options.trailer.c_str() : nullptr;
    Clock::time_point start = Clock::now();
    session->port = TavrelCOMOpen(options.port, name, trailer);
    long long openMs = MsSince(start);
    if (session->port == nullptr)
        return ExplainFailedOpen(session, openMs);
    std::string verdict = WantsIdentification(options)
                              ? "identification passed (" + Expected(options) + ")"
                              : "no identification asked";
    TermSay(session,
            "# " + PortName(session) + " open in " + std::to_string(openMs) + " ms; " + verdict);
    TermExit settings = ApplyLineSettings(session);
    if (settings != TERM_EXIT_OK) {
        TavrelCOMClose(session->port);
        session->port = nullptr;
    }
    return settings;
}

void SessionClose(TermSession *session) {
    if (session->port == nullptr)
        return;
    Clock::time_point start = Clock::now();
    TavrelCOMClose(session->port);
    session->port = nullptr;
    TermSay(session,
            "# " + PortName(session) + " closed in " + std::to_string(MsSince(start)) + " ms");
}
