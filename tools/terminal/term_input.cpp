// Typed input: splitting it into lines and telling commands from data.
#include "term.h"

#include <cctype>

namespace {

// Cuts a stream of typed bytes into lines and turns a line into a TermCommand. FeedInput accepts
// chunks cut anywhere, because the unfinished part waits in the assembler's pending text;
// FinishInput hands out what is left when the input ends. ParseTypedLine keeps no state: it
// returns data to send, a known command, or TERM_BAD with the reason in text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "1b 41", "1b41" or "1B,41": pairs of hex digits, separated or not.
bool ParseHexBytes(const std::string &text, std::string *bytes) {
    // Holds the first digit of a pair; -1 between pairs.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t') {
            // A separator inside a pair is refused: "1b 4 1" fails, "1b41" passes.
            if (high >= 0)
                return false;
            continue;
        }
        int digit = HexDigit(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes->push_back(char(high * 16 + digit));
            high = -1;
        }
    }
    // A digit left without its partner, or no digits at all, is an error.
    return high < 0 && !bytes->empty();
}

struct CommandName {
    const char *name;
    TermCommandKind kind;
};

const CommandName COMMANDS[] = {
    {"abort", TERM_ABORT}, {"error", TERM_ERROR}, {"binary", TERM_BINARY},
    {"hex", TERM_HEX},     {"help", TERM_HELP},   {"quit", TERM_QUIT},
};

} // namespace

TermCommand ParseTypedLine(const std::string &line) {
    TermCommand command;
    if (line.empty() || line[0] != '/' || line.compare(0, 2, "//") == 0) {
        command.kind = TERM_SEND;
        command.text = line.compare(0, 2, "//") == 0 ? line.substr(1) : line;
        return command;
    }
    size_t space = line.find(' ');
    // For "/hex 1b 41" space is 4, so word is "hex" and rest is "1b 41".
    std::string word = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    // Unknown until a table entry overrides kind. text keeps this message even then, so it has a
    // meaning only for TERM_SEND and TERM_BAD.
    command.kind = TERM_BAD;
    command.text = "unknown command /" + word + " (/help lists them)";
    for (const CommandName &entry : COMMANDS)
        if (word == entry.name)
            command.kind = entry.kind;
    if (command.kind == TERM_HEX && !ParseHexBytes(rest, &command.bytes)) {
        command.kind = TERM_BAD;
        command.text = "/hex needs pairs of hex digits, for example /hex 1b 41";
    } else if (command.kind != TERM_BAD && command.kind != TERM_HEX &&
               rest.find_first_not_of(' ') != std::string::npos) {
        command.kind = TERM_BAD;
        command.text = "/" + word + " takes no argument";
    }
    return command;
}

const char *TermCommandHelp() {
    return "commands:\n"
           "  /abort       discard unsent output, release an XOFF hold, send ESC\n"
           "  /error       show the latched transfer error (and clear it)\n"
           "  /binary      switch between the line view and the hex dump view\n"
           "  /hex HEX..   send raw bytes, for example /hex 1b 41\n"
           "  /help        this list\n"
           "  /quit        close the port and exit (so do end of input and Ctrl-C)\n"
           "  //text       send the line /text\n";
}

void FeedInput(LineAssembler *assembler, const char *bytes, size_t count,
               std::vector<std::string> *lines) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') {
            assembler->pending.push_back(bytes[i]);
            continue;
        }
        std::string &line = assembler->pending;
        // Checked in pending and not in this chunk, since the CR may have come with an earlier
        // call.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines->push_back(line);
        line.clear();
    }
}

bool FinishInput(LineAssembler *assembler, std::string *line) {
    if (assembler->pending.empty())
        return false;
    *line = assembler->pending;
    // A last line of just a CR comes out empty, yet the call still returns true.
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    assembler->pending.clear();
    return true;
}
