// Command-line options of the simulated instrument.
#include "sim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavrel_sim {

namespace {

// A handler fills error when it returns false, and parsing stops there. Options without a value
// are handed an empty string, which their handlers ignore.
typedef bool (*OptionHandler)(SimOptions &opts, const std::string &value, std::string &error);

// takesValue decides whether ParseSimOptions may consume the next argument, so a wrong flag would
// shift the reading of the rest of the command line.
struct OptionEntry {
    const char *name;
    bool takesValue;
    OptionHandler handler;
};

// The generated line separates its fields with single spaces, so an empty name would leave a gap
// where the host expects a field. "--name=" is refused here for that reason.
bool SetName(SimOptions &o, const std::string &v, std::string &error) {
    if (v.empty()) {
        error = "--name needs a non-empty value";
        return false;
    }
    o.name = v;
    return true;
}

// Just emptiness is checked. The X.Y.Z form in the help text is not enforced, so a test can send
// an odd version.
bool SetVersion(SimOptions &o, const std::string &v, std::string &error) {
    if (v.empty()) {
        error = "--version needs a non-empty value";
        return false;
    }
    o.version = v;
    return true;
}

// hasTrailer is kept apart from the text, so "--trailer=" still has an effect: the version line
// then ends in a space.
bool SetTrailer(SimOptions &o, const std::string &v, std::string &) {
    o.hasTrailer = true;
    o.trailer = v;
    return true;
}

// Repeated options add up and are sent in command-line order. A single one is enough to replace
// the generated line, and --name, --version and --trailer then no longer show in the reply.
bool AddLine(SimOptions &o, const std::string &v, std::string &) {
    o.lines.push_back(v);
    return true;
}

bool SetContinuation(SimOptions &o, const std::string &, std::string &) {
    o.continuation = true;
    return true;
}

// These lines are sent just when --continuation is given as well. That is not checked here, so the
// two options may come in either order.
bool AddEakLine(SimOptions &o, const std::string &v, std::string &) {
    o.eakLines.push_back(v);
    return true;
}

// The file is read whole while options are parsed. Later changes to it do not alter the replies,
// and an unreadable file stops the program before a pty exists.
bool SetReplyFile(SimOptions &o, const std::string &v, std::string &error) {
    std::ifstream in(v, std::ios::binary);
    if (!in) {
        error = "cannot read reply file " + v;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // A separate flag is needed because an empty file is a valid reply: it sends nothing, and no
    // VER END line is added either.
    o.hasReplyFile = true;
    o.replyFile = v;
    o.replyBytes = content.str();
    return true;
}

bool SetReplyDelay(SimOptions &o, const std::string &v, std::string &error) {
    // ParseLong writes its result just on success, so a refused value leaves the previous delay in
    // place.
    if (!ParseLong(v, 0, MAX_DELAY_MS, o.replyDelayMs)) {
        error = "--reply-delay needs milliseconds from 0 to " + std::to_string(MAX_DELAY_MS);
        return false;
    }
    return true;
}

// Real rates and the two special words share the one field hearBaud, and HearsAt tells them apart.
// A number in range is not enough: it must also pass IsKnownBaud.
bool SetHear(SimOptions &o, const std::string &v, std::string &error) {
    long baud = 0;
    if (v == "any") {
        o.hearBaud = HEAR_ANY;
    } else if (v == "never") {
        o.hearBaud = HEAR_NEVER;
    } else if (ParseLong(v, 1, 100000000, baud) && IsKnownBaud(baud)) {
        o.hearBaud = baud;
    } else {
        error = "--hear needs 9600, 19200 (or another standard rate), never or any";
        return false;
    }
    return true;
}

// Affects what is sent, not what is heard: SplitHeardBytes accepts CR and LF whatever is chosen
// here. The line end also closes an IEEE block.
bool SetEol(SimOptions &o, const std::string &v, std::string &error) {
    if (v == "cr") {
        o.eol = "\r";
    } else if (v == "lf") {
        o.eol = "\n";
    } else if (v == "crlf") {
        o.eol = "\r\n";
    } else {
        error = "--eol needs cr, lf or crlf";
        return false;
    }
    return true;
}

// AnswerLine looks at this in its last branch, so known commands keep their normal answers, while
// "BLOCK x" with its bad number is echoed.
bool SetEcho(SimOptions &o, const std::string &, std::string &) {
    o.echo = true;
    return true;
}

// The path is just stored; Start makes the link once the slave path is known. An empty path has to
// be refused because an empty link means that none was asked for.
bool SetLink(SimOptions &o, const std::string &v, std::string &error) {
    if (v.empty()) {
        error = "--link needs a path";
        return false;
    }
    o.link = v;
    return true;
}

// Start then leaves stdinOpen false, so stdin is not polled and its end of file cannot end the
// run.
bool SetNoStdin(SimOptions &o, const std::string &, std::string &) {
    o.noStdin = true;
    return true;
}

// --help and -h are missing because ParseSimOptions handles them before the lookup. A new option
// needs an entry here, a handler, and a line in PrintSimHelp.
const OptionEntry OPTIONS[] = {
    {"--name", true, SetName},
    {"--version", true, SetVersion},
    {"--trailer", true, SetTrailer},
    {"--line", true, AddLine},
    {"--continuation", false, SetContinuation},
    {"--eak-line", true, AddEakLine},
    {"--reply-file", true, SetReplyFile},
    {"--reply-delay", true, SetReplyDelay},
    {"--hear", true, SetHear},
    {"--eol", true, SetEol},
    {"--echo", false, SetEcho},
    {"--link", true, SetLink},
    {"--no-stdin", false, SetNoStdin},
};

// Names must match in full, so "--vers" is not taken for "--version". The pointer leads into the
// constant table and stays valid; null means no match.
const OptionEntry *FindOption(const std::string &name) {
    for (const OptionEntry &e : OPTIONS) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

// Splits "--opt=value" so both spellings work.
void SplitInlineValue(const std::string &arg, std::string &name, std::string &value,
                      bool &hasValue) {
    // The first '=' splits, so "--line=a=b" gives the value "a=b".
    size_t eq = arg.find('=');
    // Stays true for "--name=" with nothing after it. An empty value is thus distinct from a
    // missing one, and the next argument is not consumed in its place.
    hasValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    name = hasValue ? arg.substr(0, eq) : arg;
    value = hasValue ? arg.substr(eq + 1) : std::string();
}

} // namespace

// Shared by the options and by the HOLD, BLOCK and IEEE commands. Both limits are included, and
// value is untouched on failure.
bool ParseLong(const std::string &text, long min, long max, long &value) {
    // strtol itself would accept a leading space or sign. Refusing them first means that "+5"
    // fails, and so does "HOLD  5" with two spaces, whose number text starts with the second one.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    // strtol signals overflow through errno but does not clear it on success, so a leftover error
    // would otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // "12ms" stops strtol at the m, and "abc" stops it at the start; in both cases end is not at
    // the terminator.
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    value = v;
    return true;
}

// Options take effect from left to right: a later --name replaces an earlier one, while --line and
// --eak-line add up. After an error, opts keeps what was set before it.
ParseStatus ParseSimOptions(int argc, char **argv, SimOptions &opts, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Ends parsing at once, so options after it are not checked, while a bad option before it
        // is still reported as an error.
        if (arg == "--help" || arg == "-h") {
            return PARSE_HELP;
        }
        std::string name, value;
        bool hasValue = false;
        SplitInlineValue(arg, name, value, hasValue);
        const OptionEntry *e = FindOption(name);
        if (e == nullptr) {
            error = "unknown option " + arg;
            return PARSE_ERROR;
        }
        if (e->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return PARSE_ERROR;
            }
            // The next argument is taken whatever it looks like: "--line --help" sets the line
            // text to "--help", and the increment keeps it from being parsed as an option.
            value = argv[++i];
        } else if (!e->takesValue && hasValue) {
            error = name + " takes no value";
            return PARSE_ERROR;
        }
        if (!e->handler(opts, value, error)) {
            return PARSE_ERROR;
        }
    }
    return PARSE_OK;
}

// Limits and defaults are spelled out as plain text rather than built from the constants, so a
// change to one of them has to be repeated here.
void PrintSimHelp(FILE *out) {
    std::fputs(
        "usage: tavrel-sim [options]\n"
        "\n"
        "Simulated instrument on a pseudo-terminal. Prints READY <slave path> on stdout,\n"
        "then answers line-oriented text sent to that path.\n"
        "\n"
        "options:\n"
        "  --name NAME         name in the version line (default SIM)\n"
        "  --version X.Y.Z     version in the version line (default 1.0.0)\n"
        "  --trailer TEXT      appended to the version line after a space (default none)\n"
        "  --line TEXT         exact version line replacing the generated one; repeatable,\n"
        "                      sent in order\n"
        "  --continuation      end the version reply with VER END 1 and answer the next EAK\n"
        "                      with the --eak-line lines followed by EAK END\n"
        "  --eak-line TEXT     line of the EAK reply; repeatable, may be none\n"
        "  --reply-file PATH   answer VER with the raw bytes of PATH (read at start), nothing\n"
        "                      added\n"
        "  --reply-delay MS    wait MS milliseconds before every VER reply (default 0);\n"
        "                      later replies queue behind it\n"
        "  --hear BAUD         9600, 19200 (or another standard rate), never or any\n"
        "                      (default any): bytes arriving while the line speed differs\n"
        "                      are discarded and reported as IGNORED\n"
        "  --eol cr|lf|crlf    line end of every line sent (default crlf)\n"
        "  --echo              echo unknown lines back instead of answering ?\n"
        "  --link PATH         make PATH a symlink to the slave (an existing symlink is\n"
        "                      replaced); removed on exit\n"
        "  --no-stdin          ignore stdin (no control commands, EOF does not end it)\n"
        "  --help, -h          this text\n"
        "Options take their value as the next argument or after '='.\n"
        "\n"
        "dialogue (lines end at CR or LF; a run of CR/LF is one line end, empty lines are\n"
        "dropped; a line longer than 4096 bytes is cut there; ESC bytes are not part of lines):\n"
        "  VER                 version line(s), then VER END 0 (VER END 1 with --continuation)\n"
        "  EAK                 after a VER END 1 reply: --eak-line lines, then EAK END\n"
        "  PING                PONG\n"
        "  ECHO <text>         <text>\n"
        "  COUNT               COUNT <bytes heard so far, including the whole read that held\n"
        "                      this line>\n"
        "  HOLD <ms>           XOFF (0x13), XON (0x11) after ms (at most 600000); lines keep\n"
        "                      being heard and answered meanwhile\n"
        "  BLOCK <n>           n raw bytes, byte i = (i * 7 + 3) & 0xFF, no line end\n"
        "                      (n at most 16777216)\n"
        "  IEEE <n>            the same n bytes as a definite-length block: #, the number of\n"
        "                      digits of n, n, the bytes, then the line end\n"
        "  anything else       ? (or the line itself with --echo)\n"
        "\n"
        "stdin commands (one a line):\n"
        "  send <text>         send text plus the line end\n"
        "  sendhex <hex>       send raw bytes, e.g. 'sendhex 1b 41' or 'sendhex 1b41'\n"
        "  xoff                send XOFF and hold until xon\n"
        "  xon                 send XON\n"
        "  stats               print STATS rx=<bytes> esc=<ESC bytes> lines=<lines heard>\n"
        "  hangup              close the master (the host sees a hangup), remove the link,\n"
        "                      exit 0\n"
        "  quit                exit 0\n"
        "EOF on stdin ends the program (exit 0) unless --no-stdin.\n"
        "\n"
        "reports on stdout (one a line):\n"
        "  READY <slave path>  the pty is ready\n"
        "  BAUD <n>            the slave's line speed changed (also reported at start)\n"
        "  RX <line>           a line heard; bytes outside 0x20-0x7E and '\\' shown as \\xNN\n"
        "  ESC                 an ESC byte heard\n"
        "  TX <line>           a line sent (escaped like RX)\n"
        "  TXRAW <n>           n raw bytes sent (--reply-file, BLOCK, sendhex)\n"
        "  HOLD, RELEASE       XOFF, XON sent\n"
        "  STOPPED, STARTED    the slave's output stopped, started again (it took the\n"
        "                      XOFF, XON: with IXON set on the slave)\n"
        "  IGNORED <n> <baud>  n bytes discarded because the line speed was <baud>\n"
        "  STATS rx=<n> esc=<n> lines=<n>\n"
        "  ERR <message>       a stdin command was not understood\n"
        "Byte counts (COUNT, stats rx) cover heard bytes only, not IGNORED ones.\n"
        "\n"
        "Ends with exit 0 on SIGINT, SIGTERM, SIGHUP, and when its parent dies.\n"
        "Exit 2 on a bad option, 1 when the pty or link cannot be made.\n",
        out);
}

} // namespace tavrel_sim
