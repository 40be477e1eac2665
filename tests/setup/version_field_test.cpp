// The version field scan and the verdict over reply lines, as pure functions.
#include "setup/identify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FieldCase {
    const char *line;
    long field; // -1: none
};

TEST(VersionField, ScanCases) {
    const FieldCase cases[] = {
        {"VER Name 1.2.3 TAIL", 9},
        {"VER Name 1.2.3", 9},    // at the end of the line
        {"VER  10.20.30 X Y", 5}, // two spaces before the field
        {"VER 1.2.3.4 X", -1},
        {"VER N 1.2.3a 4.5.6 Z", 13},
        {"ABC 12 1.2.3 X", -1}, // a failed attempt's space opens nothing
        {"X 1.2 3.4.5", -1},
        {"NOSPACEATALL", -1},
        {"", -1},
        {" 1.2.3", 1},
        {"VER Name 1..3 T", -1},
        {"VER Name .1.2.3 T", -1},
        {"VER Name 1.2.", -1},
        {"VER Name 123.456.789 T", 9},
        {"VER Name 1.2.3\tT", -1}, // only a space closes the field
        {"VER \xb9.2.3 T", -1},    // bytes above 0x7F are not digits
    };
    for (const FieldCase &c : cases)
        EXPECT_EQ(FindVersionField(c.line), c.field) << "\"" << c.line << "\"";
}

struct Dialogue {
    const char *name;
    const char *trailer;
    std::vector<std::string> lines;
    int accepted;
    size_t finishedAfter; // lines examined when the dialogue ended; 0: never ended
    bool continuation;    // "EAK\n" would be sent
};

// Replays reply lines through the verdict, as the dialogue reads them.
void Replay(const Dialogue &d) {
    Verdict verdict{d.name, d.trailer, 0};
    size_t examined = 0;
    bool continued = false;
    size_t finished = 0;
    for (const std::string &text : d.lines) {
        char line[200];
        snprintf(line, sizeof line, "%s", text.c_str());
        ++examined;
        ReplyAction action = ExamineReplyLine(&verdict, line);
        if (action == ReplyAction::SendContinuation)
            continued = true;
        if (action == ReplyAction::Finished) {
            finished = examined;
            break;
        }
    }
    std::string label = d.lines.empty() ? "" : d.lines[0];
    EXPECT_EQ(verdict.accepted, d.accepted) << label;
    EXPECT_EQ(finished, d.finishedAfter) << label;
    EXPECT_EQ(continued, d.continuation) << label;
}

TEST(Verdict, RunningVerdictOverDialogues) {
    const Dialogue dialogues[] = {
        {"Name", "TAIL", {"VER Name 1.2.3 TAIL", "VER END 0"}, 1, 2, false},
        {"Name", "OTHER", {"VER Name 1.2.3 TAIL", "VER END 0"}, 0, 2, false},
        {"Name", nullptr, {"VER Name 1.2.3 A", "VER Other 2.0.0 B", "VER END 0"}, 1, 3, false},
        // A later line revokes the acceptance when its trailer differs.
        {"Name", "A", {"VER Name 1.2.3 A", "VER Other 2.0.0 B", "VER END 0"}, 0, 3, false},
        // Trailer only: the last version line decides.
        {nullptr, "B", {"VER X 1.0.0 A", "VER Y 1.0.0 B", "VER END 0"}, 1, 3, false},
        {nullptr, "A", {"VER X 1.0.0 A", "VER Y 1.0.0 B", "VER END 0"}, 0, 3, false},
        {nullptr, "T", {"VER X 1.0.0", "VER END 0"}, 0, 2, false}, // no trailer at all
        {"Name", nullptr, {"VER Other 1.0.0", "VER Name 1.0.0", "VER END 0"}, 1, 3, false},
        {"Name", nullptr, {"VER Name 1.0.0", "VER END 1", "VER More 2.0.0", "EAK END"}, 1, 4, true},
        {"Name", nullptr, {"garbage", "VER Name 1.0.0", "EAK END"}, 1, 3, false},
        {"Name", nullptr, {"VER END 1", "VER END 1"}, 0, 0, true}, // a marker that never ends
        {"Name", nullptr, {"VER END 12"}, 0, 1, false},            // not nine characters
        // A field anywhere makes it a version line, whose name is then all of
        // "END 0 VER Name".
        {"Name", nullptr, {"VER END 0 VER Name 1.0.0"}, 0, 0, false},
        // Case-sensitive, byte for byte; the name starts at the fifth character.
        {"name", nullptr, {"VER Name 1.0.0", "VER END 0"}, 0, 2, false},
        {"Name", nullptr, {"XXXXName 1.0.0", "VER END 0"}, 1, 2, false},
        // The space before the field comes before the fifth character: no name.
        {"", nullptr, {"V 1.2.3 T", "VER END 0"}, 1, 2, false},
        {"1.2.3 T", nullptr, {"VER 1.2.3 T", "VER END 0"}, 0, 2, false},
        {"N\xe9", "\xff", {"VER N\xe9 1.2.3 \xff", "VER END 0"}, 1, 2, false},
    };
    for (const Dialogue &d : dialogues)
        Replay(d);
}

TEST(Verdict, TrailerIsEverythingAfterTheFieldsClosingSpace) {
    Verdict verdict{"Name", "X Y  Z", 0};
    char line[] = "VER Name 1.2.3 X Y  Z";
    JudgeVersionLine(&verdict, line, FindVersionField(line));
    EXPECT_EQ(verdict.accepted, 1);
}

} // namespace
