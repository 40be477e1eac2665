/*
 * Counts failed checks in file-wide state, keeps the text of the first one, and turns both into
 * the closing verdict and exit code.
 */
#include "host_check.h"

#include <stdarg.h>
#include <string.h>

namespace {

unsigned failureCount = 0;
char firstFailure[240];

} // namespace

int Check(bool ok, const char *format, ...) {
    if (ok)
        return 1;
    // As large as firstFailure, so the copy below fits; longer messages are cut.
    char text[sizeof firstFailure];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (failureCount++ == 0)
        strcpy(firstFailure, text);
    printf("CHECK FAIL %s\n", text);
    // Flushed at once, so the line is not lost if the program crashes later.
    fflush(stdout);
    return 0;
}

void Note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printf("NOTE ");
    vprintf(format, args);
    printf("\n");
    va_end(args);
    fflush(stdout);
}

int FinishScenario(const char *scenario) {
    if (failureCount == 0)
        printf("RESULT %s PASS\n", scenario);
    else
        printf("RESULT %s FAIL %u: %s\n", scenario, failureCount, firstFailure);
    fflush(stdout);
    return failureCount == 0 ? 0 : 1;
}
