// The host terminal: records and the pure parts shared by both builds.
#ifndef TAVREL_TERM_H
#define TAVREL_TERM_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Exit statuses, one per kind of failure, so that scripts can tell them apart.
enum TermExit {
    TERM_EXIT_OK = 0,
    TERM_EXIT_FAILED = 1,      // the terminal itself could not run (events, input)
    TERM_EXIT_USAGE = 2,       // bad argument
    TERM_EXIT_NO_PORT = 3,     // no device behind the port's number or name
    TERM_EXIT_BUSY = 4,        // another program has the port open
    TERM_EXIT_REJECTED = 5,    // the port opened, the instrument was not accepted
    TERM_EXIT_OPEN_FAILED = 6, // the device exists and is free, yet the open failed
    TERM_EXIT_SETTINGS = 7,    // the baud rate or flow control was refused
};

enum TermEol { TERM_EOL_CR, TERM_EOL_LF, TERM_EOL_CRLF };

struct TermOptions {
    std::string device;     // what the library opens: "COM5", "COM23", "/dev/ttyUSB0"
    bool hasNumber = false; // device is COM<port>
    unsigned port = 0;
    bool hasName = false;
    std::string name;
    bool hasTrailer = false;
    std::string trailer;
    unsigned baud = 0; // 0: keep what the open chose
    int flow = -1;     // a FLOW_ selector, -1: keep what the open chose
    TermEol eol = TERM_EOL_LF;
    bool binary = false;     // start in the hex dump view
    bool echo = false;       // print each sent line
    bool timestamps = false; // prefix output with seconds since start
};

enum TermArgsResult { TERM_ARGS_OK, TERM_ARGS_HELP, TERM_ARGS_BAD };

// Fills options from argv; on TERM_ARGS_BAD, error says what was wrong.
TermArgsResult ParseTermArgs(int argc, char **argv, TermOptions *options, std::string *error);
const char *TermUsage();
const char *TermEolBytes(TermEol eol);
const char *TermFlowName(int flow);

// Typed lines: data to send, or a command after the '/' prefix.
enum TermCommandKind {
    TERM_SEND,   // text: the line to send ("//x" sends "/x")
    TERM_ABORT,  // /abort
    TERM_ERROR,  // /error
    TERM_BINARY, // /binary
    TERM_HEX,    // /hex 1b 41: bytes holds them
    TERM_HELP,   // /help
    TERM_QUIT,   // /quit
    TERM_BAD,    // text: what was wrong
};

struct TermCommand {
    TermCommandKind kind = TERM_SEND;
    std::string text;
    std::string bytes;
};

TermCommand ParseTypedLine(const std::string &line);
const char *TermCommandHelp();

// Splits typed input into lines at LF, dropping a CR in front of it.
struct LineAssembler {
    std::string pending;
};
void FeedInput(LineAssembler *assembler, const char *bytes, size_t count,
               std::vector<std::string> *lines);
// At end of input: the unterminated last line, if any.
bool FinishInput(LineAssembler *assembler, std::string *line);

// Output formatting.
std::string EscapeReceived(const std::string &line); // bytes outside ASCII text as \xNN
std::vector<std::string> HexDumpRows(const unsigned char *bytes, size_t count);
std::string FormatStamp(std::chrono::steady_clock::duration sinceStart);

#endif
