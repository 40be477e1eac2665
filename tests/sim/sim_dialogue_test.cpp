// The instrument's pure parts: line splitting, replies, escaping, options and commands.
#include "sim.h"

#include "case_name.h"

#include <gtest/gtest.h>

using namespace tavrel_sim;

namespace {

// An ESC input becomes the marker <ESC> in the same list as the lines, so one comparison checks
// both the texts and where each ESC fell between them.
std::vector<std::string> LinesOf(const std::vector<SimInput> &inputs) {
    std::vector<std::string> lines;
    for (const SimInput &in : inputs) {
        lines.push_back(in.kind == INPUT_ESC ? "<ESC>" : in.line);
    }
    return lines;
}

// The chunks share one d and append to one list, so a line begun in one chunk can end in a later
// one: PI, NG and CR give the single line PING.
std::vector<std::string> SplitChunks(const std::vector<std::string> &chunks, SimDialogue &d) {
    std::vector<SimInput> inputs;
    for (const std::string &c : chunks) {
        SplitHeardBytes(d, c.data(), c.size(), inputs);
    }
    return LinesOf(inputs);
}

struct SplitCase {
    const char *name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << c.name;
}

// A mixed run of CR and LF ends one line and yields no empty ones. An ESC is delivered at once,
// ahead of the line it interrupts, so A, ESC, B, CR gives <ESC> and then AB. The NUL case passes
// explicit lengths because a plain literal would stop at the NUL.
const SplitCase SPLIT_CASES[] = {
    {"Cr", {"A\rB\r"}, {"A", "B"}},
    {"Lf", {"A\nB\n"}, {"A", "B"}},
    {"CrlfRun", {"A\r\n\r\nB\n\r"}, {"A", "B"}},
    {"AcrossChunks", {"PI", "NG", "\r", "\n", "X\r"}, {"PING", "X"}},
    {"UnterminatedStaysPartial", {"A\rB"}, {"A"}},
    {"EscInOrder",
     {"A\x1b"
      "B\r\x1b"},
     {"<ESC>", "AB", "<ESC>"}},
    {"NulKept", {std::string("A\0B\r", 4)}, {std::string("A\0B", 3)}},
    {"OnlyLineEnds", {"\r\n\r\r\n\n"}, {}},
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, Lines) {
    SimDialogue d;
    EXPECT_EQ(SplitChunks(GetParam().chunks, d), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Sim, Split, testing::ValuesIn(SPLIT_CASES), CaseName<SplitCase>);

TEST(Split, CountsBytesEscAndLines) {
    SimDialogue d;
    // Nine bytes are 4 for PING, 2 for CR LF, 1 for ESC and 2 for AB. Line ends and ESC count as
    // bytes; the unfinished AB does not count as a line.
    SplitChunks({"PING\r\n\x1b", "AB"}, d);
    EXPECT_EQ(d.rxBytes, 9u);
    EXPECT_EQ(d.escCount, 1u);
    EXPECT_EQ(d.linesHeard, 1u);
}

TEST(Split, LongLineIsCutAtTheLimit) {
    SimDialogue d;
    // With no line end in the flood, each full MAX_LINE bytes are handed on as a line of their
    // own, and the last 10 wait for the CR. Nothing is dropped.
    std::string flood(MAX_LINE * 2 + 10, 'x');
    std::vector<std::string> lines = SplitChunks({flood, "\r"}, d);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), MAX_LINE);
    EXPECT_EQ(lines[1].size(), MAX_LINE);
    EXPECT_EQ(lines[2].size(), 10u);
}

// Starts from an empty list, so index 0 is the first action for this line alone, while d carries
// dialogue state from one call to the next.
std::vector<SimAction> Answer(const SimOptions &o, SimDialogue &d, const std::string &line) {
    std::vector<SimAction> out;
    AnswerLine(o, d, line, out);
    return out;
}

TEST(Answer, VersionReplyWaitsOnlyOnItsFirstPart) {
    SimOptions o;
    o.replyDelayMs = 250;
    SimDialogue d;
    std::vector<SimAction> a = Answer(o, d, "VER");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].bytes, "VER SIM 1.0.0");
    EXPECT_EQ(a[0].delayMs, 250);
    EXPECT_EQ(a[1].bytes, "VER END 0");
    EXPECT_EQ(a[1].delayMs, 0);
    // The delay belongs to version replies only, so PING answers at once even with 250 ms set.
    EXPECT_EQ(Answer(o, d, "PING")[0].delayMs, 0);
}

TEST(Answer, EmptyTrailerStillAddsTheSpace) {
    SimOptions o;
    // This flag alone decides whether the separating space is written, so the line ends in a space
    // although no trailer text was set.
    o.hasTrailer = true;
    SimDialogue d;
    EXPECT_EQ(Answer(o, d, "VER")[0].bytes, "VER SIM 1.0.0 ");
}

TEST(Answer, ReplyFileIsOneRawActionWithoutEndLine) {
    SimOptions o;
    o.hasReplyFile = true;
    o.replyBytes = std::string("X\0Y", 3);
    o.replyDelayMs = 10;
    SimDialogue d;
    std::vector<SimAction> a = Answer(o, d, "VER");
    ASSERT_EQ(a.size(), 1u);
    // A raw action goes out as it is. The file's bytes replace both the version line and VER END,
    // so the file has to bring its own line ends.
    EXPECT_EQ(a[0].kind, ACT_RAW);
    EXPECT_EQ(a[0].bytes, o.replyBytes);
    EXPECT_EQ(a[0].delayMs, 10);
}

TEST(Answer, CountUsesBytesHeardSoFar) {
    SimOptions o;
    SimDialogue d;
    // Set by hand because AnswerLine only reads this counter; SplitHeardBytes is what advances it.
    d.rxBytes = 4242;
    EXPECT_EQ(Answer(o, d, "COUNT")[0].bytes, "COUNT 4242");
}

TEST(Answer, HoldAndBlockLimits) {
    SimOptions o;
    SimDialogue d;
    std::vector<SimAction> hold = Answer(o, d, "HOLD 600000");
    ASSERT_EQ(hold.size(), 1u);
    EXPECT_EQ(hold[0].kind, ACT_HOLD);
    EXPECT_EQ(hold[0].holdMs, 600000);
    // A number out of range is answered like an unknown command rather than clamped: 600000 still
    // holds, 600001 does not. A sign is refused even where the value would fit, as in +5.
    EXPECT_EQ(Answer(o, d, "HOLD 600001")[0].bytes, "?");
    EXPECT_EQ(Answer(o, d, "BLOCK 16777217")[0].bytes, "?");
    EXPECT_EQ(Answer(o, d, "BLOCK +5")[0].bytes, "?");
    EXPECT_EQ(Answer(o, d, "BLOCK 3")[0].bytes, "\x03\x0a\x11");
}

TEST(Answer, IeeeBlockCarriesItsLengthAndTheLineEnd) {
    SimOptions o;
    SimDialogue d;
    std::vector<SimAction> block = Answer(o, d, "IEEE 3");
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0].kind, ACT_RAW);
    // After the # comes the number of length digits, then the length, the data and the line end.
    // Three bytes give #13, and 1000 bytes give #41000.
    EXPECT_EQ(block[0].bytes, "#13\x03\x0a\x11\r\n");
    o.eol = "\n";
    EXPECT_EQ(Answer(o, d, "IEEE 0")[0].bytes, std::string("#10\n"));
    std::string big = Answer(o, d, "IEEE 1000")[0].bytes;
    EXPECT_EQ(big.substr(0, 6), "#41000");
    // Six header bytes, 1000 data bytes and one LF, since eol was shortened above.
    EXPECT_EQ(big.size(), 6u + 1000u + 1u);
    EXPECT_EQ(big.substr(6, 1000), BlockPattern(1000));
    EXPECT_EQ(Answer(o, d, "IEEE 16777217")[0].bytes, "?");
    EXPECT_EQ(Answer(o, d, "IEEE -1")[0].bytes, "?");
}

TEST(Escape, PrintableKeptOthersHex) {
    // The backslash is printable but still escaped, so it cannot be mistaken for the start of a
    // hex escape.
    EXPECT_EQ(EscapeBytes(std::string("a Z~\\\x00\x7f\x80\xff", 9)),
              "a Z~\\x5C\\x00\\x7F\\x80\\xFF");
}

TEST(Block, PatternWrapsAt256) {
    std::string b = BlockPattern(300);
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 3);
    // Byte i is (i * 7 + 3) mod 256. Index 36 gives 255, the last value before the first wrap, and
    // index 299 gives 2096, which wraps to 48. The casts keep values above 127 from comparing as
    // negative.
    EXPECT_EQ(static_cast<unsigned char>(b[36]), (36 * 7 + 3) & 0xff);
    EXPECT_EQ(static_cast<unsigned char>(b[299]), (299 * 7 + 3) & 0xff);
}

// --- stdin commands ---

struct ControlCase {
    const char *name;
    const char *line;
    SimControlKind kind;
    // Holds the bytes to send for the send commands, and the error text when kind is CTL_BAD.
    std::string bytes;
};

void PrintTo(const ControlCase &c, std::ostream *os) {
    *os << c.name;
}

// One space after the command word is the separator and any further ones are data, so "send  a "
// sends " a ". Spaces may stand between hex pairs but not inside one: 1b 41 and 1B41 are equal, 1
// b is refused.
const ControlCase CONTROL_CASES[] = {
    {"Send", "send hello world", CTL_SEND, "hello world"},
    {"SendEmpty", "send", CTL_SEND, ""},
    {"SendKeepsSpaces", "send  a ", CTL_SEND, " a "},
    {"SendhexSpaced", "sendhex 1b 41 ff", CTL_SENDHEX, "\x1b\x41\xff"},
    {"SendhexJoined", "sendhex 1B41", CTL_SENDHEX, "\x1b\x41"},
    {"SendhexNul", "sendhex 00", CTL_SENDHEX, std::string("\0", 1)},
    {"SendhexOdd", "sendhex 1b4", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"SendhexSplitPair", "sendhex 1 b", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"SendhexNone", "sendhex", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"SendhexNotHex", "sendhex zz", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"Xoff", "xoff", CTL_XOFF, ""},
    {"Xon", "xon", CTL_XON, ""},
    {"Stats", "stats", CTL_STATS, ""},
    {"Hangup", "hangup", CTL_HANGUP, ""},
    {"Quit", "quit", CTL_QUIT, ""},
    {"Empty", "", CTL_EMPTY, ""},
    {"ArgumentToBare", "quit now", CTL_BAD, "quit takes no argument"},
    {"Unknown", "reboot", CTL_BAD, "unknown command reboot"},
};

class Control : public testing::TestWithParam<ControlCase> {};

TEST_P(Control, Parses) {
    SimControl c = ParseControl(GetParam().line);
    EXPECT_EQ(c.kind, GetParam().kind);
    EXPECT_EQ(c.bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Sim, Control, testing::ValuesIn(CONTROL_CASES), CaseName<ControlCase>);

TEST(Control, SplitsAtLfAndDropsCr) {
    std::string partial;
    std::vector<std::string> lines;
    // The unfinished "se" stays in partial, and the next call completes it to "send x".
    SplitControlLines(partial, "stats\r\nse", 9, lines);
    SplitControlLines(partial, "nd x\n", 5, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"stats", "send x"}));
    EXPECT_EQ(partial, "");
}

// --- options ---

ParseStatus Parse(std::vector<std::string> args, SimOptions &o, std::string &error) {
    // The pointers refer to the strings in args, taken by value so that the parser gets writable
    // storage that lasts for the call.
    std::vector<char *> argv;
    static char prog[] = "tavrel-sim";
    argv.push_back(prog);
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return ParseSimOptions(static_cast<int>(args.size() + 1), argv.data(), o, error);
}

TEST(Options, Defaults) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(Parse({}, o, error), PARSE_OK);
    EXPECT_EQ(o.name, "SIM");
    EXPECT_EQ(o.version, "1.0.0");
    EXPECT_FALSE(o.hasTrailer);
    EXPECT_EQ(o.eol, "\r\n");
    EXPECT_EQ(o.hearBaud, HEAR_ANY);
    EXPECT_FALSE(o.continuation);
    EXPECT_FALSE(o.echo);
    EXPECT_FALSE(o.noStdin);
    EXPECT_EQ(o.replyDelayMs, 0);
}

TEST(Options, RepeatedLinesKeepTheirOrder) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(Parse({"--line", "B", "--eak-line", "E1", "--line=A", "--eak-line", "E2"}, o, error),
              PARSE_OK);
    EXPECT_EQ(o.lines, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(o.eakLines, (std::vector<std::string>{"E1", "E2"}));
}

TEST(Options, ValuesThatLookLikeOptionsAreValues) {
    SimOptions o;
    std::string error;
    // An option that needs a value takes the next argument whatever it looks like, so --echo
    // becomes the trailer text and the echo flag stays off.
    ASSERT_EQ(Parse({"--trailer", "--echo", "--line", "a=b"}, o, error), PARSE_OK);
    EXPECT_EQ(o.trailer, "--echo");
    EXPECT_FALSE(o.echo);
    EXPECT_EQ(o.lines, (std::vector<std::string>{"a=b"}));
}

TEST(Options, HearValues) {
    const std::pair<const char *, long> ok[] = {
        {"any", HEAR_ANY}, {"never", HEAR_NEVER}, {"9600", 9600}, {"19200", 19200}};
    for (const auto &c : ok) {
        SimOptions o;
        std::string error;
        ASSERT_EQ(Parse({"--hear", c.first}, o, error), PARSE_OK) << c.first;
        EXPECT_EQ(o.hearBaud, c.second) << c.first;
    }
}

TEST(Options, HelpWins) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(Parse({"--name", "X", "--help"}, o, error), PARSE_HELP);
    EXPECT_EQ(Parse({"-h"}, o, error), PARSE_HELP);
}

TEST(Options, ErrorsNameTheOption) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(Parse({"--eol", "x"}, o, error), PARSE_ERROR);
    EXPECT_NE(error.find("--eol"), std::string::npos);
    EXPECT_EQ(Parse({"--wat"}, o, error), PARSE_ERROR);
    EXPECT_NE(error.find("--wat"), std::string::npos);
    EXPECT_EQ(Parse({"--reply-delay", "600001"}, o, error), PARSE_ERROR);
    EXPECT_NE(error.find("--reply-delay"), std::string::npos);
}

} // namespace
