// tavrel-term: a line terminal on a COM port through TavrelCOM.
#include "term_platform.h"

#include <cstdio>
#include "ports.h"

#include <cstring>

// Runs one terminal session: parse the arguments, catch the ending signals, open the port, run the
// event loop until it ends, close the port. A step that fails before the loop returns its exit
// status at once and skips the rest.
int main(int argc, char **argv) {
    // "tavrel-term --list [options]" is "tavrel-ports [options]".
    if (argc > 1 && strcmp(argv[1], "--list") == 0)
        return PortsMain(argc - 1, argv + 1, {argv[0], "--list"});
    TermSession session;
    session.start = std::chrono::steady_clock::now();
    std::string error;
    switch (ParseTermArgs(argc, argv, &session.options, &error)) {
    case TERM_ARGS_HELP:
        fputs(TermUsage(), stdout);
        return TERM_EXIT_OK;
    case TERM_ARGS_BAD:
        TermFail(error + " (--help for usage)");
        return TERM_EXIT_USAGE;
    case TERM_ARGS_OK:
        break;
    }
    session.binary = session.options.binary;
    // Must come before SessionOpen: on Linux, threads started later inherit the signal mask set
    // here.
    if (!CatchInterrupts()) {
        TermFail("cannot catch interrupts");
        return TERM_EXIT_FAILED;
    }
    TermExit opened = SessionOpen(&session);
    if (opened != TERM_EXIT_OK)
        return opened;
    TermExit result = RunEventLoop(&session);
    SessionClose(&session);
    return result;
}
