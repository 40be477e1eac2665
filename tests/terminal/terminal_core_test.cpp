// The terminal's pure parts: arguments, typed lines, input splitting, output formatting.
#include "term.h"

#include "TavrelCOM.h"

#include <gtest/gtest.h>

namespace {

// Builds argc and argv the way main receives them, with a program name in front. The argv entries
// point into args, a copy that ends with this call, so what is kept in options must not point back
// into argv.
TermArgsResult Parse(std::vector<std::string> args, TermOptions *options, std::string *error) {
    args.insert(args.begin(), "tavrel-term");
    std::vector<char *> argv;
    // The reference matters: with a copy as the loop variable, each pointer would dangle after its
    // turn.
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    // The closing null pointer is not counted: {"5"} gives an argc of 2 and an argv of three
    // entries.
    argv.push_back(nullptr);
    return ParseTermArgs(int(args.size()), argv.data(), options, error);
}

// The fields after args are what the options must hold after parsing. A baud of 0 and a flow of -1
// stand for options that were not given.
struct GoodArgs {
    std::vector<std::string> args;
    unsigned port;
    unsigned baud;
    int flow;
    TermEol eol;
    const char *name; // nullptr: not given
    const char *trailer;
    bool binary;
};

// Options may come before or after the port, and values may follow a space or an equals sign. A
// bare number is a single digit here, while COM names reach 255 in either case. "--name=" gives an
// empty name that still counts as given.
const GoodArgs GOOD_ARGS[] = {
    {{"5"}, 5, 0, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"0"}, 0, 0, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"COM9"}, 9, 0, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"com3"}, 3, 0, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"COM12"}, 12, 0, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"com255"}, 255, 0, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"--name", "SIM", "2"}, 2, 0, -1, TERM_EOL_LF, "SIM", nullptr, false},
    {{"-n", "SIM", "-t", "X 1", "2"}, 2, 0, -1, TERM_EOL_LF, "SIM", "X 1", false},
    {{"--name=", "--trailer=T", "4"}, 4, 0, -1, TERM_EOL_LF, "", "T", false},
    {{"1", "--baud", "19200"}, 1, 19200, -1, TERM_EOL_LF, nullptr, nullptr, false},
    {{"--flow", "none", "1"}, 1, 0, FLOW_NONE, TERM_EOL_LF, nullptr, nullptr, false},
    {{"--flow=xonxoff", "1"}, 1, 0, FLOW_XONXOFF, TERM_EOL_LF, nullptr, nullptr, false},
    {{"-f", "rtscts", "-b", "115200", "1"},
     1,
     115200,
     FLOW_RTSCTS,
     TERM_EOL_LF,
     nullptr,
     nullptr,
     false},
    {{"--eol", "cr", "1"}, 1, 0, -1, TERM_EOL_CR, nullptr, nullptr, false},
    {{"-e", "crlf", "-x", "1"}, 1, 0, -1, TERM_EOL_CRLF, nullptr, nullptr, true},
    {{"--binary", "--eol=lf", "1"}, 1, 0, -1, TERM_EOL_LF, nullptr, nullptr, true},
};

TEST(TerminalArgs, GoodCommandLines) {
    for (const GoodArgs &good : GOOD_ARGS) {
        SCOPED_TRACE(good.args.back());
        TermOptions options;
        std::string error;
        ASSERT_EQ(Parse(good.args, &options, &error), TERM_ARGS_OK) << error;
        EXPECT_EQ(options.port, good.port);
        EXPECT_TRUE(options.hasNumber);
        // The device name is rebuilt from the number, so "3", "COM3" and "com3" would all end up
        // as "COM3".
        EXPECT_EQ(options.device, "COM" + std::to_string(good.port));
        EXPECT_EQ(options.baud, good.baud);
        EXPECT_EQ(options.flow, good.flow);
        EXPECT_EQ(options.eol, good.eol);
        // The flag is needed beside the text: "--name=" and no name at all both leave name empty,
        // and only hasName tells them apart.
        EXPECT_EQ(options.hasName, good.name != nullptr);
        EXPECT_EQ(options.name, good.name ? good.name : "");
        EXPECT_EQ(options.hasTrailer, good.trailer != nullptr);
        EXPECT_EQ(options.trailer, good.trailer ? good.trailer : "");
        EXPECT_EQ(options.binary, good.binary);
    }
}

// A device path goes to the library as it is, with no number.
TEST(TerminalArgs, DevicePathsAreTakenAsTheyAre) {
    // The last entry reads \\.\COM40 once the escapes are resolved. It ends like a COM name, yet
    // no number is taken from it.
    for (const char *device : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A1B2C3-if00-port0",
                               "/dev/pts/7", "\\\\.\\COM40"}) {
        SCOPED_TRACE(device);
        TermOptions options;
        std::string error;
        ASSERT_EQ(Parse({"--name", "SIM", device}, &options, &error), TERM_ARGS_OK) << error;
        EXPECT_EQ(options.device, device);
        EXPECT_FALSE(options.hasNumber);
        EXPECT_EQ(options.name, "SIM");
    }
}

struct BadArgs {
    std::vector<std::string> args;
    const char *errorPart;
};

// Several entries sit just outside what is accepted: COM256 is one above the highest COM name, and
// 10 is refused bare although COM12 is fine. "-1" is read as an option, not as a number. The rate
// 99999999999 does not fit in 32 bits, whose highest value is 4294967295.
const BadArgs BAD_ARGS[] = {
    {{}, "no PORT"},
    {{"10"}, "bad port '10'"},
    {{"COM"}, "bad port"},
    {{"-1"}, "unknown option -1"},
    {{"x"}, "bad port 'x'"},
    {{"COM256"}, "bad port 'COM256'"},
    {{"COM1x"}, "bad port 'COM1x'"},
    {{"dev/ttyUSB0"}, "bad port 'dev/ttyUSB0'"},
    {{"5", "6"}, "unexpected argument '6'"},
    {{"--baud", "fast", "5"}, "bad baud rate 'fast'"},
    {{"--baud", "0", "5"}, "bad baud rate '0'"},
    {{"--baud", "99999999999", "5"}, "bad baud rate"},
    {{"--flow", "hardware", "5"}, "bad flow control 'hardware'"},
    {{"--eol", "nl", "5"}, "bad line end 'nl'"},
    {{"--colour", "5"}, "unknown option --colour"},
    {{"5", "--name"}, "option --name needs a value"},
    {{"--binary=yes", "5"}, "option --binary takes no value"},
};

TEST(TerminalArgs, BadCommandLinesSayWhatIsWrong) {
    for (const BadArgs &bad : BAD_ARGS) {
        TermOptions options;
        std::string error;
        EXPECT_EQ(Parse(bad.args, &options, &error), TERM_ARGS_BAD) << bad.errorPart;
        // All cases return the same TERM_ARGS_BAD, so only the message shows that the command line
        // was refused for the right reason.
        EXPECT_NE(error.find(bad.errorPart), std::string::npos) << error;
    }
}

TEST(TerminalArgs, HelpWinsOverEverythingElse) {
    TermOptions options;
    std::string error;
    EXPECT_EQ(Parse({"--help"}, &options, &error), TERM_ARGS_HELP);
    // The port before -h is valid by itself, so this fails if parsing settles on success before it
    // has seen every argument.
    EXPECT_EQ(Parse({"5", "-h"}, &options, &error), TERM_ARGS_HELP);
    EXPECT_NE(std::string(TermUsage()).find("usage: tavrel-term"), std::string::npos);
}

TEST(TerminalArgs, LineEndBytesAndFlowNames) {
    EXPECT_STREQ(TermEolBytes(TERM_EOL_CR), "\r");
    EXPECT_STREQ(TermEolBytes(TERM_EOL_LF), "\n");
    EXPECT_STREQ(TermEolBytes(TERM_EOL_CRLF), "\r\n");
    // These are the same words that --flow accepts.
    EXPECT_STREQ(TermFlowName(FLOW_NONE), "none");
    EXPECT_STREQ(TermFlowName(FLOW_XONXOFF), "xonxoff");
    EXPECT_STREQ(TermFlowName(FLOW_RTSCTS), "rtscts");
}

// The kind decides how text is judged: it must be equal for TERM_SEND, need only occur in the
// complaint for TERM_BAD, and is not looked at otherwise. bytes is compared for every kind, so it
// has to stay empty unless /hex succeeds.
struct TypedCase {
    const char *line;
    TermCommandKind kind;
    std::string text;  // the line to send, or part of the complaint
    // A std::string because "/hex 00" yields one zero byte, which a C string would show as empty.
    std::string bytes; // for /hex
};

// A slash starts a command only in the first column: "  /abort" is sent with its blanks, and
// "//abort" is sent as "/abort". An empty line is sent too. In /hex, spaces and commas may stand
// between pairs but not inside one, so "1B41,0d" gives three bytes and "1 b" is refused.
const TypedCase TYPED[] = {
    {"PING", TERM_SEND, "PING", ""},
    {"", TERM_SEND, "", ""},
    {"  /abort", TERM_SEND, "  /abort", ""},
    {"//abort", TERM_SEND, "/abort", ""},
    {"/abort", TERM_ABORT, "", ""},
    {"/error", TERM_ERROR, "", ""},
    {"/binary", TERM_BINARY, "", ""},
    {"/help", TERM_HELP, "", ""},
    {"/quit", TERM_QUIT, "", ""},
    {"/quit now", TERM_BAD, "takes no argument", ""},
    {"/hex 1b 41", TERM_HEX, "", "\x1b\x41"},
    {"/hex 1B41,0d", TERM_HEX, "", "\x1b\x41\x0d"},
    {"/hex 00", TERM_HEX, "", std::string(1, '\0')},
    {"/hex", TERM_BAD, "pairs of hex digits", ""},
    {"/hex 1", TERM_BAD, "pairs of hex digits", ""},
    {"/hex 1 b", TERM_BAD, "pairs of hex digits", ""},
    {"/hex zz", TERM_BAD, "pairs of hex digits", ""},
    {"/", TERM_BAD, "unknown command /", ""},
    {"/frobnicate", TERM_BAD, "unknown command /frobnicate", ""},
};

TEST(TerminalTypedLines, CommandsAndData) {
    for (const TypedCase &typed : TYPED) {
        SCOPED_TRACE(typed.line);
        TermCommand command = ParseTypedLine(typed.line);
        EXPECT_EQ(command.kind, typed.kind);
        if (typed.kind == TERM_SEND) {
            EXPECT_EQ(command.text, typed.text);
        } else if (typed.kind == TERM_BAD) {
            EXPECT_NE(command.text.find(typed.text), std::string::npos) << command.text;
        }
        EXPECT_EQ(command.bytes, typed.bytes);
    }
}

// The assembler carries an unfinished line from one chunk to the next: "PI" yields nothing until
// "NG" and its line end arrive, and "COU" waits until FinishInput asks for it.
TEST(TerminalInput, SplitsAtLineFeedsAcrossChunks) {
    LineAssembler assembler;
    std::vector<std::string> lines;
    const char first[] = "PI";
    const char second[] = "NG\r\nECHO a\n\nCOU";
    // sizeof counts the literal's closing zero; without the - 1 that zero would end up inside the
    // line, between "PI" and "NG".
    FeedInput(&assembler, first, sizeof first - 1, &lines);
    EXPECT_TRUE(lines.empty());
    FeedInput(&assembler, second, sizeof second - 1, &lines);
    // The CR directly before a line feed is dropped with it, and the two line feeds in a row give
    // an empty line that is kept.
    EXPECT_EQ(lines, (std::vector<std::string>{"PING", "ECHO a", ""}));
    std::string last;
    ASSERT_TRUE(FinishInput(&assembler, &last));
    EXPECT_EQ(last, "COU");
    // The first call handed over the remainder, so nothing is left to finish.
    EXPECT_FALSE(FinishInput(&assembler, &last));
}

TEST(TerminalInput, KeepsBytesOtherThanTheLineEnd) {
    LineAssembler assembler;
    std::vector<std::string> lines;
    // The array has seven bytes with its closing zero, and six are fed. strlen would stop at the
    // zero after "b" and lose the rest.
    const char bytes[] = "a\rb\0c\n";
    FeedInput(&assembler, bytes, sizeof bytes - 1, &lines);
    ASSERT_EQ(lines.size(), 1u);
    // The length is spelled out because the constructor would otherwise stop after three
    // characters.
    EXPECT_EQ(lines[0], std::string("a\rb\0c", 5));
}

TEST(TerminalFormat, EscapesWhatIsNotPrintableText) {
    EXPECT_EQ(EscapeReceived("PONG"), "PONG");
    // The literal is in two parts because \x takes every hex digit that follows: "\x07b" would be
    // the single character 0x7b.
    EXPECT_EQ(EscapeReceived("a\x07"
                             "b"),
              "a\\x07b");
    // The backslash itself is escaped, so the four received characters \x07 cannot be mistaken for
    // the escaped form of byte 7.
    EXPECT_EQ(EscapeReceived("back\\slash"), "back\\x5cslash");
    // Where char is signed, 0xff is -1 and would widen to ffffffff; two digits are expected.
    EXPECT_EQ(EscapeReceived("\x7f\xff"), "\\x7f\\xff");
    EXPECT_EQ(EscapeReceived(std::string("\0", 1)), "\\x00");
}

// Twenty bytes make one full row and one of four. Offsets are in hex, so the second row starts at
// 0010. Its twelve missing bytes are filled with three blanks each, 36 in all, which keeps the
// text column in place.
TEST(TerminalFormat, HexDumpRowsOfSixteenWithText) {
    unsigned char bytes[20];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = (unsigned char)(0x41 + i);
    // This was 0x42, the letter B. As zero it shows as 00 in the hex part and as a dot in the
    // text.
    bytes[1] = 0x00;
    std::vector<std::string> rows = HexDumpRows(bytes, sizeof bytes);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "0000  41 00 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  |A.CDEFGHIJKLMNOP|");
    EXPECT_EQ(rows[1], "0010  51 52 53 54                                      |QRST|");
    EXPECT_TRUE(HexDumpRows(bytes, 0).empty());
}

// The seconds are padded to four columns, so 0 and 12 seconds give stamps of equal width.
TEST(TerminalFormat, StampsInSecondsAndMilliseconds) {
    EXPECT_EQ(FormatStamp(std::chrono::milliseconds(0)), "[   0.000] ");
    EXPECT_EQ(FormatStamp(std::chrono::milliseconds(12345)), "[  12.345] ");
    // Microseconds are cut off, not rounded: 1999 gives 1 ms, not 2.
    EXPECT_EQ(FormatStamp(std::chrono::microseconds(1999)), "[   0.001] ");
}

} // namespace
