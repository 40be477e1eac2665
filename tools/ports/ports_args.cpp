// Command-line arguments of tavrel-ports (and of tavrel-term --list).
#include "option_args.h"
#include "ports.h"

namespace {

// --probe takes its NAME only when one follows that is not an option.
void TakeProbeName(ArgCursor *args, const char *inlineValue, PortsOptions *options) {
    options->probe = true;
    // An inline value counts as a name even when empty, so "--probe=" still sets hasName.
    if (inlineValue != nullptr) {
        options->hasName = true;
        // The test only peeks; next moves on when the argument is really taken. A name that starts
        // with a dash can therefore only be given inline, as "--probe=-x".
        options->name = inlineValue;
    } else if (args->next < args->argc && args->argv[args->next][0] != '-') {
        options->hasName = true;
        options->name = args->argv[args->next++];
    }
}

bool ApplyValue(const std::string &option, const std::string &value, PortsOptions *options,
                std::string *error) {
    unsigned number = 0;
    if (option == "--timeout") {
        // The option is in seconds and the field in milliseconds; the upper bound of 600 gives
        // 600000, well within an unsigned.
        if (!ParseDecimal(value, 1, 600, &number)) {
            *error = "bad time-out '" + value + "' (seconds from 1 to 600)";
            return false;
        }
        options->timeoutMs = number * 1000;
    } else if (option == "--reply-ms") {
        // Parsing straight into the options is fine here because ParseDecimal writes its result
        // only on success, so a refused value leaves the default standing.
        if (!ParseDecimal(value, 1, 60000, &options->replyMs)) {
            *error = "bad reply wait '" + value + "' (milliseconds from 1 to 60000)";
            return false;
        }
    } else if (option == "--port") {
        // The prefix is cut only when something follows it: "COM5" is parsed as "5", while a bare
        // "COM" goes to ParseDecimal whole and is refused at its first letter. Mixed case such as
        // "Com5" is refused the same way.
        bool prefixed = value.size() > 3 &&
                        (value.compare(0, 3, "COM") == 0 || value.compare(0, 3, "com") == 0);
        if (!ParseDecimal(prefixed ? value.substr(3) : value, 0, 255, &number)) {
            *error = "bad port '" + value + "' (a COM number, 5 or COM5)";
            return false;
        }
        // Repeated options add up. Duplicates do no harm, since OnlyPorts merely asks whether an
        // entry has one of the numbers.
        options->only.push_back(number);
    } else if (option == "--root") {
        options->root = value;
    } else if (option == "--probe-child") {
        // Child mode is switched on only after the number has parsed, so child being true implies
        // a childPort within the openable range.
        if (!ParseDecimal(value, 0, PORTS_HIGHEST_OPENABLE, &options->childPort)) {
            *error = "bad port '" + value + "'";
            return false;
        }
        options->child = true;
    } else {
        *error = "unknown option " + option;
        return false;
    }
    return true;
}

} // namespace

bool TakeOptionValue(ArgCursor *args, const std::string &option, const char *inlineValue,
                     std::string *value, std::string *error) {
    // The test is for nullptr, not for emptiness: "--root=" supplies an empty value and leaves the
    // next argument alone.
    if (inlineValue != nullptr) {
        *value = inlineValue;
        return true;
    }
    // Whatever comes next is taken as the value, even when it looks like an option: "--root
    // --json" makes "--json" the root.
    if (args->next >= args->argc) {
        *error = "option " + option + " needs a value";
        return false;
    }
    *value = args->argv[args->next++];
    return true;
}

// On failure *value is left untouched, which callers rely on to keep their defaults.
bool ParseDecimal(const std::string &text, unsigned low, unsigned high, unsigned *value) {
    if (text.empty())
        return false;
    unsigned long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + unsigned(c - '0');
        // The check runs after each digit, so number is at most high before the next
        // multiplication, and ten times an unsigned plus 9 fits the 64-bit accumulator. Leading
        // zeros keep it at 0, so they pass at any length.
        if (number > high)
            return false; // also before it could overflow
    }
    if (number < low)
        return false;
    *value = unsigned(number);
    return true;
}

PortsArgsResult ParsePortsArgs(int argc, char **argv, PortsOptions *options, std::string *error) {
    // Index 0 is the program name, so parsing starts at 1.
    ArgCursor args = {argc, argv, 1};
    while (args.next < argc) {
        std::string arg = argv[args.next++];
        // Only the first equals sign splits: "--root=a=b" gives the option "--root" and the value
        // "a=b". Without one, find returns npos and substr keeps the whole argument.
        size_t equals = arg.find('=');
        std::string option = arg.substr(0, equals);
        // The pointer goes into argv, not into arg, which is a copy that lives for one turn of the
        // loop. next has already moved on, hence the minus 1.
        const char *inlineValue =
            equals == std::string::npos ? nullptr : argv[args.next - 1] + equals + 1;
        // Help ends the parsing at once, so arguments after it are not checked, but a bad one
        // before it is still reported.
        if (option == "--help" || option == "-h")
            return PORTS_ARGS_HELP;
        bool flag = option == "--json" || option == "--export";
        if (flag && inlineValue != nullptr) {
            *error = "option " + option + " takes no value";
            return PORTS_ARGS_BAD;
        }
        if (option == "--json") {
            options->json = true;
        } else if (option == "--export") {
            options->exportLines = true;
        } else if (option == "--probe") {
            // This branch must stay ahead of the general "--" one, which insists on a value,
            // whereas the name after --probe is optional.
            TakeProbeName(&args, inlineValue, options);
        } else if (option.compare(0, 2, "--") == 0) {
            std::string value;
            if (!TakeOptionValue(&args, option, inlineValue, &value, error) ||
                !ApplyValue(option, value, options, error))
                return PORTS_ARGS_BAD;
        } else {
            *error = "unexpected argument '" + arg + "'";
            return PORTS_ARGS_BAD;
        }
    }
    // Checked after the loop so that the order of the options does not matter. --port may still
    // accompany --export.
    if (options->exportLines && (options->json || options->probe)) {
        *error = "--export goes alone";
        return PORTS_ARGS_BAD;
    }
    return PORTS_ARGS_OK;
}

const char *PortsUsage() {
    return "usage: tavrel-ports [--json] [--probe [NAME]] [--timeout SECONDS]\n"
           "       tavrel-ports --export\n"
           "\n"
           "Lists the serial ports: the COM number TavrelCOM reaches each as, the device,\n"
           "whether it is free or busy, and what the system knows of what is behind it\n"
           "(USB vendor:product id, maker, product, serial number, driver).\n"
           "\n"
           "options:\n"
           "  --json              one JSON array, for scripts\n"
           "  --probe [NAME]      open each free listed port that has a COM number (COM10\n"
           "                      and up too) with TavrelCOM, in a child process of its\n"
           "                      own, and ask what answers: with NAME the identification\n"
           "                      dialogue, without it the version query, whose reply lines\n"
           "                      are shown. Busy ports are not touched; each port's line\n"
           "                      settings are put back.\n"
           "  --timeout SECONDS   a probe still running after this is killed (default 15)\n"
           "  --port N            only COM<N> (repeatable), for the listing and the probe\n"
           "  --reply-ms MS       how long a probe waits for the first reply (default 2000)\n"
           "  --export            TAVRELCOM_COM<n>=/dev/serial/by-id/... lines for the\n"
           "                      ports that have a stable name (for a shell profile)\n"
           "  --root DIR          read sysfs and /dev/serial under DIR (Linux; for tests)\n"
           "  -h, --help          this text\n"
           "\n"
           "Exit status: 0 listed (with --probe NAME: the instrument was found), 1 failed,\n"
           "2 bad argument, 3 --probe NAME found no port with that instrument.\n";
}
