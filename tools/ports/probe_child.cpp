// One probe, in a process of its own so that the parent can kill it (and
// with it the port) when it hangs: save the line settings, open with the
// library, identify or ask for the version, close, put the settings back.
// Each fact goes to stdout as one line the parent reads.
#include "ports.h"
#include "ports_platform.h"

#include "TavrelCOM.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

const char VERSION_QUERY[] = "\nVER\n";
const unsigned LINE_CAPACITY = 200;
const unsigned NEXT_LINE_MS = 500; // after the first reply line, the rest come close behind

void Say(const std::string &line) {
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

void Result(ProbeResult result, const std::string &detail) {
    Say(std::string("result ") + ProbeResultName(result) + (detail.empty() ? "" : " " + detail));
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reply lines to the version query, until its end marker or a quiet spell.
void ReadVersionLines(void *port, void *received, unsigned replyMs,
                      std::vector<std::string> *lines) {
    char line[LINE_CAPACITY];
    Clock::time_point last = Clock::now();
    for (;;) {
        while (TavrelCOMRead(port, line, sizeof line)) {
            lines->push_back(line);
            last = Clock::now();
            if (strstr(line, "VER END") != nullptr)
                return;
        }
        long long bound = lines->empty() ? replyMs : NEXT_LINE_MS;
        long long waited = MsSince(last);
        if (waited >= bound || !ProbeEventWait(received, unsigned(bound - waited))) {
            // One last look: a line may have completed as the wait ran out.
            while (TavrelCOMRead(port, line, sizeof line))
                lines->push_back(line);
            return;
        }
    }
}

ProbeResult AskVersion(void *port, unsigned replyMs, std::string *detail) {
    void *received = ProbeEventCreate();
    if (received == nullptr) {
        *detail = "no event for the reads";
        return PROBED_FAILED;
    }
    TavrelCOMAttachEvent(port, NOTIFY_RECEIVED, received);
    std::vector<std::string> lines;
    if (!TavrelCOMWrite(port, VERSION_QUERY)) {
        *detail = "the version query was refused";
    } else {
        ReadVersionLines(port, received, replyMs, &lines);
    }
    TavrelCOMAttachEvent(port, NOTIFY_RECEIVED, nullptr);
    ProbeEventClose(received);
    for (const std::string &said : lines)
        Say("line " + said);
    if (!detail->empty())
        return PROBED_FAILED;
    if (lines.empty()) {
        *detail = "no reply to the version query within " + std::to_string(replyMs) + " ms";
        return PROBED_SILENT;
    }
    *detail = std::to_string(lines.size()) + " line(s)";
    return PROBED_ANSWERED;
}

std::string DeviceName(unsigned portNumber) {
    return "COM" + std::to_string(portNumber);
}

ProbeResult Identify(unsigned portNumber, const std::string &name, std::string *detail) {
    void *port = TavrelCOMOpenDevice(DeviceName(portNumber).c_str(), name.c_str(), nullptr);
    if (port != nullptr) {
        TavrelCOMClose(port);
        *detail = "\"" + name + "\" answered";
        return PROBED_IDENTIFIED;
    }
    unsigned error = TavrelCOMOpenError();
    if (error == OPEN_ERROR_NOT_ACCEPTED || error == OPEN_ERROR_NO_ANSWER) {
        *detail = "no instrument named \"" + name + "\" answered: " + OpenErrorWords(error);
        return PROBED_REJECTED;
    }
    *detail = "the library could not open the port: " + OpenErrorWords(error);
    return PROBED_OPEN_FAILED;
}

ProbeResult Query(unsigned portNumber, unsigned replyMs, std::string *detail) {
    void *port = TavrelCOMOpenDevice(DeviceName(portNumber).c_str(), nullptr, nullptr);
    if (port == nullptr) {
        *detail = "the library could not open the port: " + OpenErrorWords(TavrelCOMOpenError());
        return PROBED_OPEN_FAILED;
    }
    ProbeResult result = AskVersion(port, replyMs, detail);
    TavrelCOMClose(port);
    return result;
}

} // namespace

int RunProbeChild(const PortsOptions &options) {
    std::string saved, detail;
    switch (SaveLineSettings(options.childPort, &saved, &detail)) {
    case SAVE_BUSY:
        Result(PROBED_BUSY, detail);
        return 0;
    case SAVE_FAILED:
        Result(PROBED_OPEN_FAILED, detail);
        return 0;
    case SAVE_OK:
        break;
    }
    Say("saved " + HexEncode(saved));
    ProbeResult result = options.hasName ? Identify(options.childPort, options.name, &detail)
                                         : Query(options.childPort, options.replyMs, &detail);
    std::string restoreDetail;
    if (RestoreLineSettings(options.childPort, saved, &restoreDetail))
        Say("restored");
    else
        detail += "; restoring the line settings failed: " + restoreDetail;
    Result(result, detail);
    return 0;
}
