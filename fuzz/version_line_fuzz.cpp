// The version field scan and the verdict over a dialogue's reply lines.
//
// Input: a flag byte (bit 0: a name is expected, bit 1: a trailer), then the
// expected name and the expected trailer when flagged, then reply lines; each
// of these ends at a newline. Every line lives in a heap copy exactly as long
// as the string, so a read or write past its end is caught by ASan.
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "setup/identify.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t DigitsEnd(const std::string &s, size_t at) {
    while (at < s.size() && IsDigit(s[at]))
        ++at;
    return at;
}

// The scan written as attempts: one opens at a space and takes the whole run
// of spaces, then wants three dot-separated digit groups and a closing space
// or the end. A failed attempt resumes after the character that failed it.
long ReferenceField(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != ' ') {
            ++i;
            continue;
        }
        size_t start = i;
        while (start < s.size() && s[start] == ' ')
            ++start;
        size_t at = start;
        bool failed = false;
        for (int group = 0; group < 3 && !failed; ++group) {
            size_t end = DigitsEnd(s, at);
            failed = end == at;
            at = end;
            if (!failed && group < 2) {
                failed = at == s.size() || s[at] != '.';
                if (!failed)
                    ++at;
            }
        }
        if (!failed && (at == s.size() || s[at] == ' '))
            return long(start);
        if (at >= s.size())
            return -1;
        i = at + 1;
    }
    return -1;
}

// What a field is, checked at the position found.
bool IsRealField(const std::string &s, long field) {
    if (field < 1 || size_t(field) >= s.size() || s[size_t(field) - 1] != ' ')
        return false;
    size_t at = size_t(field);
    for (int group = 0; group < 3; ++group) {
        size_t end = DigitsEnd(s, at);
        if (end == at)
            return false;
        at = end;
        if (group < 2) {
            if (at == s.size() || s[at] != '.')
                return false;
            ++at;
        }
    }
    return at == s.size() || s[at] == ' ';
}

struct Expectation {
    bool hasName;
    std::string name;
    bool hasTrailer;
    std::string trailer;
};

// The verdict after a version line: the name is the fifth character up to the
// space before the field, the trailer all after the field's closing space.
int ReferenceJudge(const Expectation &e, int accepted, const std::string &line, long field) {
    size_t cut = size_t(field) - 1;
    std::string name = cut >= 4 ? line.substr(4, cut - 4) : "";
    size_t space = line.find(' ', size_t(field));
    if (e.hasName) {
        if (name == e.name)
            accepted = 1;
        else if (!accepted)
            return 0;
    } else {
        accepted = 1;
    }
    if (e.hasTrailer && (space == std::string::npos || line.substr(space + 1) != e.trailer))
        accepted = 0;
    return accepted;
}

ReplyAction ReferenceAction(const std::string &line, long field) {
    if (field >= 0)
        return ReplyAction::NextPoll;
    if (line.find("VER END") != std::string::npos)
        return line.size() == 9 && line[8] == '1' ? ReplyAction::SendContinuation
                                                  : ReplyAction::Finished;
    if (line.find("EAK END") != std::string::npos)
        return ReplyAction::Finished;
    return ReplyAction::NextPoll;
}

// A C string as the host would pass it: the bytes up to the separator, cut at
// the first NUL.
std::string TakeText(FuzzInput *in) {
    const uint8_t *bytes = nullptr;
    size_t n = TakeUntil(in, '\n', &bytes);
    std::string text(reinterpret_cast<const char *>(bytes), n);
    text.resize(strlen(text.c_str()));
    return text;
}

std::unique_ptr<char[]> ExactCopy(const std::string &s) {
    std::unique_ptr<char[]> copy(new char[s.size() + 1]);
    memcpy(copy.get(), s.c_str(), s.size() + 1);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size, 0};
    uint8_t flags = TakeByte(&in);
    Expectation e{(flags & 1) != 0, "", (flags & 2) != 0, ""};
    if (e.hasName)
        e.name = TakeText(&in);
    if (e.hasTrailer)
        e.trailer = TakeText(&in);
    Verdict verdict{e.hasName ? e.name.c_str() : nullptr,
                    e.hasTrailer ? e.trailer.c_str() : nullptr, 0};
    int accepted = 0;
    while (InputLeft(in)) {
        std::string line = TakeText(&in);

        std::unique_ptr<char[]> scanned = ExactCopy(line);
        long field = FindVersionField(scanned.get());
        FUZZ_CHECK(field == ReferenceField(line));
        FUZZ_CHECK(field == -1 || IsRealField(line, field));
        FUZZ_CHECK(memcmp(scanned.get(), line.c_str(), line.size() + 1) == 0);

        std::unique_ptr<char[]> examined = ExactCopy(line);
        ReplyAction action = ExamineReplyLine(&verdict, examined.get());
        FUZZ_CHECK(action == ReferenceAction(line, field));
        if (field >= 0)
            accepted = ReferenceJudge(e, accepted, line, field);
        FUZZ_CHECK(verdict.accepted == accepted);
        // The only change to the line is the cut in front of the field.
        for (size_t i = 0; i <= line.size(); ++i) {
            char expected = field >= 0 && i == size_t(field) - 1 ? '\0' : line.c_str()[i];
            FUZZ_CHECK(examined[i] == expected);
        }
        if (action == ReplyAction::Finished)
            break;
    }
    return 0;
}
