// Command-line arguments of tavrel-term.
#include "option_args.h"
#include "term.h"

#include "TavrelCOM.h"

#include <cctype>

namespace {

// Turns argv into a TermOptions record in one pass from left to right. An argument longer than one
// character that starts with '-' must be a known flag or value option; anything else is taken as
// PORT, which must appear exactly once. A value option gets its text through TakeOptionValue, and
// ApplyValueOption checks and stores it. Parsing stops at the first problem, so on TERM_ARGS_BAD
// the options may already be partly filled.
const unsigned HIGHEST_BAUD = 4000000;

struct NamedValue {
    const char *name;
    int value;
};

// Read in both directions: LookUp turns a typed word into its selector and TermFlowName turns a
// selector back into its word, so both columns must stay free of duplicates.
const NamedValue FLOWS[] = {
    {"none", FLOW_NONE},
    {"xonxoff", FLOW_XONXOFF},
    {"rtscts", FLOW_RTSCTS},
};

const NamedValue EOLS[] = {
    {"cr", TERM_EOL_CR},
    {"lf", TERM_EOL_LF},
    {"crlf", TERM_EOL_CRLF},
};

// Words must match exactly, case included: "none" is found, "None" is not. On failure value keeps
// what it held.
template <size_t N> bool LookUp(const NamedValue (&table)[N], const std::string &name, int *value) {
    for (const NamedValue &entry : table)
        if (name == entry.name) {
            *value = entry.value;
            return true;
        }
    return false;
}

bool HasComPrefix(const std::string &text) {
    // At least one character must follow the prefix; a bare "COM" is left to be parsed as a
    // number.
    if (text.size() <= 3)
        return false;
    std::string prefix;
    // toupper is defined only for unsigned char values and EOF, so a char that may be negative is
    // cast first.
    for (size_t i = 0; i < 3; ++i)
        prefix += char(toupper(static_cast<unsigned char>(text[i])));
    return prefix == "COM";
}

// The name a system opens as it is: a path on Linux, a \\.\ name on Windows,
// a network port (rfc2217://, tcp://; the library on Linux takes them).
bool IsDevicePath(const std::string &text) {
    // A lone "/" is too short to count as a path. compare clips its range to the end of the text,
    // so a short text just fails to match.
    return text.size() > 1 &&
           (text[0] == '/' || text.compare(0, 4, "\\\\.\\") == 0 ||
            text.compare(0, 10, "rfc2217://") == 0 || text.compare(0, 6, "tcp://") == 0);
}

// "5" (0 to 9, as TavrelCOMOpen), "COM5" or "com23" (up to COM255), or a
// device path given as it is.
bool ParsePort(const std::string &text, TermOptions *options) {
    if (IsDevicePath(text)) {
        options->device = text;
        options->hasNumber = false;
        return true;
    }
    bool prefixed = HasComPrefix(text);
    // The prefix widens the range: "com23" is cut to "23" and allowed up to 255, while a bare "23"
    // exceeds 9 and is refused.
    if (!ParseDecimal(prefixed ? text.substr(3) : text, 0, prefixed ? 255 : 9, &options->port))
        return false;
    // Rebuilt from the number, so the name is in capitals however it was typed: "com23" becomes
    // "COM23".
    options->device = "COM" + std::to_string(options->port);
    options->hasNumber = true;
    return true;
}

bool ApplyValueOption(const std::string &option, const std::string &value, TermOptions *options,
                      std::string *error) {
    int selector = 0;
    if (option == "--name" || option == "-n") {
        options->hasName = true;
        options->name = value;
    } else if (option == "--trailer" || option == "-t") {
        options->hasTrailer = true;
        options->trailer = value;
    } else if (option == "--baud" || option == "-b") {
        if (!ParseDecimal(value, 1, HIGHEST_BAUD, &options->baud)) {
            *error = "bad baud rate '" + value + "' (a number from 1 to 4000000)";
            return false;
        }
    } else if (option == "--flow" || option == "-f") {
        if (!LookUp(FLOWS, value, &selector)) {
            *error = "bad flow control '" + value + "' (none, xonxoff or rtscts)";
            return false;
        }
        options->flow = selector;
    } else if (option == "--eol" || option == "-e") {
        if (!LookUp(EOLS, value, &selector)) {
            *error = "bad line end '" + value + "' (cr, lf or crlf)";
            return false;
        }
        options->eol = TermEol(selector);
    } else {
        *error = "unknown option " + option;
        return false;
    }
    return true;
}

// ParseTermArgs checks the option against these lists before applying it, so a new value option
// needs both an entry here and a branch in ApplyValueOption; with only one of them it is refused
// as unknown.
const char *const VALUE_OPTIONS[] = {"--name", "-n",     "--trailer", "-t",    "--baud",
                                     "-b",     "--flow", "-f",        "--eol", "-e"};
const char *const FLAGS[] = {"--binary", "-x", "--echo", "--timestamps", "-T"};

template <size_t N> bool IsOneOf(const char *const (&names)[N], const std::string &option) {
    for (const char *name : names)
        if (option == name)
            return true;
    return false;
}

bool IsValueOption(const std::string &option) {
    return IsOneOf(VALUE_OPTIONS, option);
}

bool IsFlag(const std::string &option) {
    return IsOneOf(FLAGS, option);
}

void ApplyFlag(const std::string &option, TermOptions *options) {
    // The last branch takes whatever name is left over, so a flag added to FLAGS without a branch
    // of its own would switch on timestamps.
    if (option == "--binary" || option == "-x")
        options->binary = true;
    else if (option == "--echo")
        options->echo = true;
    else
        options->timestamps = true;
}

} // namespace

TermArgsResult ParseTermArgs(int argc, char **argv, TermOptions *options, std::string *error) {
    ArgCursor state = {argc, argv, 1};
    bool havePort = false;
    while (state.next < argc) {
        std::string arg = argv[state.next++];
        if (arg == "--help" || arg == "-h")
            return TERM_ARGS_HELP;
        // A single "-" is not an option; it goes on to the PORT checks.
        if (arg.size() > 1 && arg[0] == '-') {
            size_t equals = arg.find('=');
            // Without '=', equals is npos and substr returns the whole argument.
            std::string option = arg.substr(0, equals);
            bool hasValue = equals != std::string::npos;
            if (IsFlag(option)) {
                if (hasValue) {
                    *error = "option " + option + " takes no value";
                    return TERM_ARGS_BAD;
                }
                ApplyFlag(option, options);
                continue;
            }
            if (!IsValueOption(option)) {
                *error = "unknown option " + option;
                return TERM_ARGS_BAD;
            }
            // next has already moved past this argument, hence the - 1. For "--baud=9600" equals
            // is 6 and the pointer lands on "9600"; for "--baud=" it points to an empty string,
            // while null means there was no '='.
            const char *inlineValue =
                equals == std::string::npos ? nullptr : argv[state.next - 1] + equals + 1;
            std::string value;
            if (!TakeOptionValue(&state, option, inlineValue, &value, error) ||
                !ApplyValueOption(option, value, options, error))
                return TERM_ARGS_BAD;
            continue;
        }
        if (havePort) {
            *error = "unexpected argument '" + arg + "' (one PORT only)";
            return TERM_ARGS_BAD;
        }
        if (!ParsePort(arg, options)) {
            *error =
                "bad port '" + arg + "' (a number from 0 to 9, COM0 to COM255, or a device path)";
            return TERM_ARGS_BAD;
        }
        havePort = true;
    }
    if (!havePort) {
        *error = "no PORT given";
        return TERM_ARGS_BAD;
    }
    return TERM_ARGS_OK;
}

const char *TermEolBytes(TermEol eol) {
    switch (eol) {
    case TERM_EOL_CR:
        return "\r";
    case TERM_EOL_CRLF:
        return "\r\n";
    default:
        return "\n";
    }
}

const char *TermFlowName(int flow) {
    for (const NamedValue &entry : FLOWS)
        if (entry.value == flow)
            return entry.name;
    // Reached for a selector missing from FLOWS, so callers get a printable word and not null.
    return "?";
}

const char *TermUsage() {
    // Limits, defaults and exit statuses are written out here by hand: 9600 repeats DEFAULT_BAUD,
    // COM255 the bound in ParsePort, and the statuses the TermExit values. Change them together.
    return "usage: tavrel-term [options] PORT\n"
           "       tavrel-term --list [--json] [--probe [NAME]] [--export]\n"
           "\n"
           "Talks to an instrument on PORT through TavrelCOM: sends each typed line, prints\n"
           "each received line as it arrives. PORT is a number 0 to 9, a COM name up to\n"
           "COM255 (COM23), a device path: /dev/ttyUSB0, a /dev/serial/by-id link,\n"
           "\\\\.\\COM23, or on Linux a network port: rfc2217://HOST:PORT, tcp://HOST:PORT.\n"
           "\n"
           "options:\n"
           "  -n, --name NAME       identify: the expected name in the version line\n"
           "  -t, --trailer TEXT    identify: the expected text after the version number\n"
           "  -b, --baud N          baud rate set after the open (with --flow alone: 9600)\n"
           "  -f, --flow MODE       none, xonxoff or rtscts, set after the open\n"
           "                        (with --baud alone: xonxoff)\n"
           "  -e, --eol END         line end added to typed lines: cr, lf (default) or crlf\n"
           "  -x, --binary          start in the binary view (hex dump of received bytes)\n"
           "      --echo            print each sent line as '> line'\n"
           "  -T, --timestamps      prefix each output line with seconds since start\n"
           "  -h, --help            this text\n"
           "      --list ...        list the serial ports instead, as tavrel-ports does\n"
           "                        (tavrel-term --list --help)\n"
           "\n"
           "Typed lines starting with '/' are commands; '//' sends a line starting with '/'.\n"
           "Output: '< ' received line, '> ' sent line, '# ' terminal message.\n"
           "Exit status: 0 closed normally, 1 terminal failure, 2 bad argument, 3 no such\n"
           "port, 4 port busy, 5 identification rejected, 6 open failed, 7 settings refused.\n";
}
