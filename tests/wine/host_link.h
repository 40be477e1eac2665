// Requests to the runner (tests/wine/run), which plays the instrument's
// operator: one "@..." line on stdout, one answer line back on stdin.
//   @SIM k <command>      pass a control command to instrument k  -> OK
//   @AWAIT k n <regex>    wait until n of its reports match        -> OK <the n-th> | TIMEOUT
//   @TERMIOS k <label>    the line settings of its pty             -> OK speed=.. ixon=.. ...
//   @HOLDERS k            processes other than the instrument that have its pty open -> OK <n>
//   @RELEASED k           wait until there are none                -> OK | HELD <pids>
#ifndef TAVRELCOM_WINE_HOST_LINK_H
#define TAVRELCOM_WINE_HOST_LINK_H

#include "host_check.h"

#include <stddef.h>

const size_t ANSWER_SIZE = 512;

// Sends the request and reads the answer into answer (without the line end).
// 1 when the answer starts with "OK"; the answer follows "OK " in *rest.
int AskRunner(char *answer, const char **rest, const char *format, ...) HOST_PRINTF(3, 4);

// Shorthands that record a failed check when the answer is not OK.
int SimCommand(unsigned sim, const char *command);
int AwaitReport(unsigned sim, unsigned count, const char *pattern);

// One field of a "key=value key=value" answer, or -1.
long AnswerField(const char *answer, const char *key);

#endif
