// Opening and closing the port, and telling the user why an open failed.
#include "term_platform.h"

#include "TavrelCOM.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens the port named in the options, with identification if a name or trailer was given, then
// applies the line settings; a failure is told to the user and turned into an exit status.
// SessionOpen leaves session->port open with TERM_EXIT_OK, or null with another status, and
// SessionClose does nothing on null. When the open fails, ExplainFailedOpen starts from the
// library's error code and probes the device only where that code does not settle the cause.
const unsigned DEFAULT_BAUD = 9600;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string PortName(const TermSession *session) {
    return session->options.device;
}

// An option given with empty text still counts, as the flags are tested and not the strings.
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

// The library says why; a look at the device on its own adds what the
// system knows of it (which device a number maps to, busy or no permission).
TermExit ExplainFailedOpen(const TermSession *session, long long openMs, unsigned error) {
    const TermOptions &options = session->options;
    std::string port = PortName(session);
    std::string words = OpenErrorWords(error);
    // Both codes are about the instrument's answer, so the device itself is not probed.
    if (error == OPEN_ERROR_NOT_ACCEPTED || error == OPEN_ERROR_NO_ANSWER) {
        TermFail(port + ": identification rejected after " + std::to_string(openMs) +
                 " ms (expected " + Expected(options) + "): " + words);
        return TERM_EXIT_REJECTED;
    }
    if (error == OPEN_ERROR_BAD_NAME) {
        TermFail(port + ": " + words + " (COM0 to COM255, a \\\\.\\ name, on Linux a path)");
        return TERM_EXIT_USAGE;
    }
    std::string detail;
    switch (ProbePort(options, error, &detail)) {
    case PORT_MISSING:
    case PORT_NOT_SERIAL:
        TermFail(port + ": " + (error == OPEN_ERROR_NO_PATH ? words : "no such port") + " (" +
                 detail + ")");
        return TERM_EXIT_NO_PORT;
    case PORT_BUSY:
        TermFail(port + ": port busy: another program has it open (" + detail + ")");
        return TERM_EXIT_BUSY;
    // On Linux a network port that is not busy also ends here, since ProbePort has no file to look
    // at.
    case PORT_FREE:
        TermFail(port + ": the port is free but the open failed: " + words + " (" + detail + ")");
        return TERM_EXIT_OPEN_FAILED;
    default:
        TermFail(port + ": cannot open the port: " + words + " (" + detail + ")");
        return TERM_EXIT_OPEN_FAILED;
    }
}

TermExit ApplyLineSettings(TermSession *session) {
    const TermOptions &options = session->options;
    if (options.baud == 0 && options.flow < 0)
        return TERM_EXIT_OK;
    // One option alone pulls in the default of the other: --flow rtscts gives 9600 baud with
    // rtscts, --baud 19200 gives 19200 baud with xonxoff.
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
    // Null stands for an option not given; an empty text that was given goes through as "".
    const char *name = options.hasName ? options.name.c_str() : nullptr;
    const char *trailer = options.hasTrailer ? options.trailer.c_str() : nullptr;
    Clock::time_point start = Clock::now();
    session->port = TavrelCOMOpenDevice(options.device.c_str(), name, trailer);
    long long openMs = MsSince(start);
    if (session->port == nullptr)
        return ExplainFailedOpen(session, openMs, TavrelCOMOpenError());
    std::string verdict = WantsIdentification(options)
                              ? "identification passed (" + Expected(options) + ")"
                              : "no identification asked";
    TermSay(session,
            "# " + PortName(session) + " open in " + std::to_string(openMs) + " ms; " + verdict);
    TermExit settings = ApplyLineSettings(session);
    if (settings != TERM_EXIT_OK) {
        // main returns at once on a failed SessionOpen without calling SessionClose, so the port
        // has to be closed here.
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
    // The name comes from the options, so it is still there after the close; the time covers
    // TavrelCOMClose.
    TermSay(session,
            "# " + PortName(session) + " closed in " + std::to_string(MsSince(start)) + " ms");
}
