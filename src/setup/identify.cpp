// The identification dialogue. It talks to the instrument through the same
// exported calls a host uses, so the port's workers carry its bytes.
#include "identify.h"

#include "TavrelCOM.h"
#include "engine/line_wait.h"
#include "line_settings.h"

#include <cstring>

namespace {

const unsigned POLLS_PER_PASS = 40;
const DWORD PASS_MS = 2000;
const unsigned REPLY_LINE_SIZE = 200;
const DWORD FALLBACK_BAUD = 19200;
// The first four characters of a reply line are never part of the name.
const long NAME_OFFSET = 4;

// "VER END" on a line of exactly nine characters with "1" last.
bool IsContinuationMarker(const char *line) {
    return strlen(line) == 9 && line[8] == '1';
}

bool SameText(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

} // namespace

// The name runs from the fifth character to the space before the field. When
// that space comes earlier than the fifth character the name is empty, rather
// than a piece of the version field itself.
void JudgeVersionLine(Verdict *verdict, char *line, long field) {
    long cut = field - 1;
    line[cut] = '\0';
    const char *name = cut >= NAME_OFFSET ? line + NAME_OFFSET : "";
    const char *space = strchr(line + field, ' ');
    const char *trailer = space != nullptr ? space + 1 : nullptr;
    if (verdict->expectedName != nullptr) {
        if (SameText(name, verdict->expectedName))
            verdict->accepted = 1;
        else if (!verdict->accepted)
            return;
    } else {
        verdict->accepted = 1;
    }
    if (verdict->expectedTrailer != nullptr &&
        (trailer == nullptr || !SameText(trailer, verdict->expectedTrailer)))
        verdict->accepted = 0;
}

ReplyAction ExamineReplyLine(Verdict *verdict, char *line) {
    long field = FindVersionField(line);
    if (field >= 0) {
        JudgeVersionLine(verdict, line, field);
        return ReplyAction::NextPoll;
    }
    if (strstr(line, "VER END") != nullptr)
        return IsContinuationMarker(line) ? ReplyAction::SendContinuation : ReplyAction::Finished;
    if (strstr(line, "EAK END") != nullptr)
        return ReplyAction::Finished;
    return ReplyAction::NextPoll;
}

namespace {

enum class PassEnd { Finished, Silent, Exhausted };

DWORD TimeLeft(DWORD start) {
    DWORD elapsed = GetTickCount() - start;
    return elapsed < PASS_MS ? PASS_MS - elapsed : 0;
}

// One pass: the query, then up to 40 polls of one reply line each, within
// 2 s. A poll waits for a whole line to be queued, so the dialogue goes at
// the instrument's pace.
PassEnd RunPass(PortInstance *instance, Verdict *verdict) {
    TavrelCOMWriteBinary(instance->handle, "\nVER\n", 5);
    DWORD start = GetTickCount();
    bool sawLine = false;
    for (unsigned poll = 0; poll < POLLS_PER_PASS; ++poll) {
        char line[REPLY_LINE_SIZE];
        WaitForQueuedLine(instance, sizeof line, TimeLeft(start));
        if (!TavrelCOMRead(instance->handle, line, sizeof line))
            continue;
        sawLine = true;
        ReplyAction action = ExamineReplyLine(verdict, line);
        if (action == ReplyAction::Finished)
            return PassEnd::Finished;
        if (action == ReplyAction::SendContinuation)
            TavrelCOMWriteBinary(instance->handle, "EAK\n", 4);
    }
    return sawLine ? PassEnd::Exhausted : PassEnd::Silent;
}

} // namespace

// When the first pass hears nothing at all, the port moves to 19200 baud and
// asks once more; it stays there whatever the outcome. A line set elsewhere
// has no rate to move to, and a second pass would only ask the same again.
DWORD IdentifyInstrument(PortInstance *instance, const char *expectedName,
                         const char *expectedTrailer) {
    if (expectedName == nullptr && expectedTrailer == nullptr)
        return 0;
    Verdict verdict{expectedName, expectedTrailer, 0};
    PassEnd end = RunPass(instance, &verdict);
    if (end == PassEnd::Silent && (ConfigureLine(instance->port, FALLBACK_BAUD, FLOW_XONXOFF) ||
                                   !LineSetElsewhere(instance->port)))
        end = RunPass(instance, &verdict);
    if (verdict.accepted)
        return 0;
    return end == PassEnd::Silent ? ERROR_TIMEOUT : ERROR_NOT_FOUND;
}
