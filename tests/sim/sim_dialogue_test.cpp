// The instrument's pure parts: line splitting, replies, escaping, options and commands.
#include "sim.h"

#include "case_name.h"

#include <gtest/gtest.h>

using namespace tavrel_sim;

namespace {

std::vector<std::string> lines_of(const std::vector<SimInput> &inputs) {
    std::vector<std::string> lines;
    for (const SimInput &in : inputs) {
        lines.push_back(in.kind == INPUT_ESC ? "<ESC>" : in.line);
    }
    return lines;
}

std::vector<std::string> split_chunks(const std::vector<std::string> &chunks, SimDialogue &d) {
    std::vector<SimInput> inputs;
    for (const std::string &c : chunks) {
        sim_split_bytes(d, c.data(), c.size(), inputs);
    }
    return lines_of(inputs);
}

struct SplitCase {
    const char *name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << c.name;
}

const SplitCase SPLIT_CASES[] = {
    {"cr", {"A\rB\r"}, {"A", "B"}},
    {"lf", {"A\nB\n"}, {"A", "B"}},
    {"crlf_run", {"A\r\n\r\nB\n\r"}, {"A", "B"}},
    {"across_chunks", {"PI", "NG", "\r", "\n", "X\r"}, {"PING", "X"}},
    {"unterminated_stays_partial", {"A\rB"}, {"A"}},
    {"esc_in_order",
     {"A\x1b"
      "B\r\x1b"},
     {"<ESC>", "AB", "<ESC>"}},
    {"nul_kept", {std::string("A\0B\r", 4)}, {std::string("A\0B", 3)}},
    {"only_line_ends", {"\r\n\r\r\n\n"}, {}},
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, Lines) {
    SimDialogue d;
    EXPECT_EQ(split_chunks(GetParam().chunks, d), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Sim, Split, testing::ValuesIn(SPLIT_CASES), CaseName<SplitCase>);

TEST(Split, CountsBytesEscAndLines) {
    SimDialogue d;
    split_chunks({"PING\r\n\x1b", "AB"}, d);
    EXPECT_EQ(d.rx_bytes, 9u);
    EXPECT_EQ(d.esc_count, 1u);
    EXPECT_EQ(d.lines_heard, 1u);
}

TEST(Split, LongLineIsCutAtTheLimit) {
    SimDialogue d;
    std::string flood(MAX_LINE * 2 + 10, 'x');
    std::vector<std::string> lines = split_chunks({flood, "\r"}, d);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), MAX_LINE);
    EXPECT_EQ(lines[1].size(), MAX_LINE);
    EXPECT_EQ(lines[2].size(), 10u);
}

std::vector<SimAction> answer(const SimOptions &o, SimDialogue &d, const std::string &line) {
    std::vector<SimAction> out;
    sim_answer_line(o, d, line, out);
    return out;
}

TEST(Answer, VersionReplyWaitsOnlyOnItsFirstPart) {
    SimOptions o;
    o.reply_delay_ms = 250;
    SimDialogue d;
    std::vector<SimAction> a = answer(o, d, "VER");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].bytes, "VER SIM 1.0.0");
    EXPECT_EQ(a[0].delay_ms, 250);
    EXPECT_EQ(a[1].bytes, "VER END 0");
    EXPECT_EQ(a[1].delay_ms, 0);
    EXPECT_EQ(answer(o, d, "PING")[0].delay_ms, 0);
}

TEST(Answer, EmptyTrailerStillAddsTheSpace) {
    SimOptions o;
    o.has_trailer = true;
    SimDialogue d;
    EXPECT_EQ(answer(o, d, "VER")[0].bytes, "VER SIM 1.0.0 ");
}

TEST(Answer, ReplyFileIsOneRawActionWithoutEndLine) {
    SimOptions o;
    o.has_reply_file = true;
    o.reply_bytes = std::string("X\0Y", 3);
    o.reply_delay_ms = 10;
    SimDialogue d;
    std::vector<SimAction> a = answer(o, d, "VER");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].kind, ACT_RAW);
    EXPECT_EQ(a[0].bytes, o.reply_bytes);
    EXPECT_EQ(a[0].delay_ms, 10);
}

TEST(Answer, CountUsesBytesHeardSoFar) {
    SimOptions o;
    SimDialogue d;
    d.rx_bytes = 4242;
    EXPECT_EQ(answer(o, d, "COUNT")[0].bytes, "COUNT 4242");
}

TEST(Answer, HoldAndBlockLimits) {
    SimOptions o;
    SimDialogue d;
    std::vector<SimAction> hold = answer(o, d, "HOLD 600000");
    ASSERT_EQ(hold.size(), 1u);
    EXPECT_EQ(hold[0].kind, ACT_HOLD);
    EXPECT_EQ(hold[0].hold_ms, 600000);
    EXPECT_EQ(answer(o, d, "HOLD 600001")[0].bytes, "?");
    EXPECT_EQ(answer(o, d, "BLOCK 16777217")[0].bytes, "?");
    EXPECT_EQ(answer(o, d, "BLOCK +5")[0].bytes, "?");
    EXPECT_EQ(answer(o, d, "BLOCK 3")[0].bytes, "\x03\x0a\x11");
}

TEST(Escape, PrintableKeptOthersHex) {
    EXPECT_EQ(sim_escape(std::string("a Z~\\\x00\x7f\x80\xff", 9)),
              "a Z~\\x5C\\x00\\x7F\\x80\\xFF");
}

TEST(Block, PatternWrapsAt256) {
    std::string b = sim_block_pattern(300);
    EXPECT_EQ(static_cast<unsigned char>(b[0]), 3);
    EXPECT_EQ(static_cast<unsigned char>(b[36]), (36 * 7 + 3) & 0xff);
    EXPECT_EQ(static_cast<unsigned char>(b[299]), (299 * 7 + 3) & 0xff);
}

// --- stdin commands ---

struct ControlCase {
    const char *name;
    const char *line;
    SimControlKind kind;
    std::string bytes;
};

void PrintTo(const ControlCase &c, std::ostream *os) {
    *os << c.name;
}

const ControlCase CONTROL_CASES[] = {
    {"send", "send hello world", CTL_SEND, "hello world"},
    {"send_empty", "send", CTL_SEND, ""},
    {"send_keeps_spaces", "send  a ", CTL_SEND, " a "},
    {"sendhex_spaced", "sendhex 1b 41 ff", CTL_SENDHEX, "\x1b\x41\xff"},
    {"sendhex_joined", "sendhex 1B41", CTL_SENDHEX, "\x1b\x41"},
    {"sendhex_nul", "sendhex 00", CTL_SENDHEX, std::string("\0", 1)},
    {"sendhex_odd", "sendhex 1b4", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"sendhex_split_pair", "sendhex 1 b", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"sendhex_none", "sendhex", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"sendhex_not_hex", "sendhex zz", CTL_BAD, "sendhex needs pairs of hex digits"},
    {"xoff", "xoff", CTL_XOFF, ""},
    {"xon", "xon", CTL_XON, ""},
    {"stats", "stats", CTL_STATS, ""},
    {"hangup", "hangup", CTL_HANGUP, ""},
    {"quit", "quit", CTL_QUIT, ""},
    {"empty", "", CTL_EMPTY, ""},
    {"argument_to_bare", "quit now", CTL_BAD, "quit takes no argument"},
    {"unknown", "reboot", CTL_BAD, "unknown command reboot"},
};

class Control : public testing::TestWithParam<ControlCase> {};

TEST_P(Control, Parses) {
    SimControl c = sim_parse_control(GetParam().line);
    EXPECT_EQ(c.kind, GetParam().kind);
    EXPECT_EQ(c.bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Sim, Control, testing::ValuesIn(CONTROL_CASES), CaseName<ControlCase>);

TEST(Control, SplitsAtLfAndDropsCr) {
    std::string partial;
    std::vector<std::string> lines;
    sim_split_control(partial, "stats\r\nse", 9, lines);
    sim_split_control(partial, "nd x\n", 5, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"stats", "send x"}));
    EXPECT_EQ(partial, "");
}

// --- options ---

ParseStatus parse(std::vector<std::string> args, SimOptions &o, std::string &error) {
    std::vector<char *> argv;
    static char prog[] = "tavrel-sim";
    argv.push_back(prog);
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return sim_parse_options(static_cast<int>(args.size() + 1), argv.data(), o, error);
}

TEST(Options, Defaults) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({}, o, error), PARSE_OK);
    EXPECT_EQ(o.name, "SIM");
    EXPECT_EQ(o.version, "1.0.0");
    EXPECT_FALSE(o.has_trailer);
    EXPECT_EQ(o.eol, "\r\n");
    EXPECT_EQ(o.hear_baud, HEAR_ANY);
    EXPECT_FALSE(o.continuation);
    EXPECT_FALSE(o.echo);
    EXPECT_FALSE(o.no_stdin);
    EXPECT_EQ(o.reply_delay_ms, 0);
}

TEST(Options, RepeatedLinesKeepTheirOrder) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"--line", "B", "--eak-line", "E1", "--line=A", "--eak-line", "E2"}, o, error),
              PARSE_OK);
    EXPECT_EQ(o.lines, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(o.eak_lines, (std::vector<std::string>{"E1", "E2"}));
}

TEST(Options, ValuesThatLookLikeOptionsAreValues) {
    SimOptions o;
    std::string error;
    ASSERT_EQ(parse({"--trailer", "--echo", "--line", "a=b"}, o, error), PARSE_OK);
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
        ASSERT_EQ(parse({"--hear", c.first}, o, error), PARSE_OK) << c.first;
        EXPECT_EQ(o.hear_baud, c.second) << c.first;
    }
}

TEST(Options, HelpWins) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(parse({"--name", "X", "--help"}, o, error), PARSE_HELP);
    EXPECT_EQ(parse({"-h"}, o, error), PARSE_HELP);
}

TEST(Options, ErrorsNameTheOption) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(parse({"--eol", "x"}, o, error), PARSE_ERROR);
    EXPECT_NE(error.find("--eol"), std::string::npos);
    EXPECT_EQ(parse({"--wat"}, o, error), PARSE_ERROR);
    EXPECT_NE(error.find("--wat"), std::string::npos);
    EXPECT_EQ(parse({"--reply-delay", "600001"}, o, error), PARSE_ERROR);
    EXPECT_NE(error.find("--reply-delay"), std::string::npos);
}

} // namespace
