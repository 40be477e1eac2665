/*
 * Talks to the runner over the standard streams: a request is one line marked with "@", and the
 * program then blocks until one answer line arrives. The shorthands turn a bad answer into a
 * failed check.
 */
#include "host_link.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int AskRunner(char *answer, const char **rest, const char *format, ...) {
    va_list args;
    va_start(args, format);
    putchar('@');
    vprintf(format, args);
    putchar('\n');
    va_end(args);
    // Without the flush the request could stay in the buffer while both sides wait.
    fflush(stdout);
    answer[0] = '\0';
    if (fgets(answer, int(ANSWER_SIZE), stdin) == nullptr) {
        strcpy(answer, "EOF");
    } else {
        size_t n = strlen(answer);
        while (n > 0 && (answer[n - 1] == '\n' || answer[n - 1] == '\r'))
            answer[--n] = '\0';
    }
    // Points into answer, so it lives only as long as that buffer. A bare "OK" leaves it empty.
    if (rest != nullptr)
        *rest = strncmp(answer, "OK ", 3) == 0 ? answer + 3 : "";
    return strncmp(answer, "OK", 2) == 0;
}

int SimCommand(unsigned sim, const char *command) {
    char answer[ANSWER_SIZE];
    return Check(AskRunner(answer, nullptr, "SIM %u %s", sim, command),
                 "instrument %u did not take '%s': %s", sim, command, answer);
}

int AwaitReport(unsigned sim, unsigned count, const char *pattern) {
    char answer[ANSWER_SIZE];
    return Check(AskRunner(answer, nullptr, "AWAIT %u %u %s", sim, count, pattern),
                 "instrument %u never reported %u x /%s/: %s", sim, count, pattern, answer);
}

long AnswerField(const char *answer, const char *key) {
    size_t length = strlen(key);
    for (const char *p = answer; (p = strstr(p, key)) != nullptr; p += length) {
        // The key must start a word: looking for "on" in "ixon=1" finds no field.
        bool starts = p == answer || p[-1] == ' ';
        if (starts && p[length] == '=')
            return strtol(p + length + 1, nullptr, 10);
    }
    return -1;
}
