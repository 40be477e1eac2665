// Checks of one scenario: each failure is printed at once, the verdict is
// printed last as the line the runner looks for.
#ifndef TAVRELCOM_WINE_HOST_CHECK_H
#define TAVRELCOM_WINE_HOST_CHECK_H

#include <stdio.h>

#define HOST_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))

// Returns ok, so that a scenario can stop when a step it depends on failed.
int Check(bool ok, const char *format, ...) HOST_PRINTF(2, 3);
void Note(const char *format, ...) HOST_PRINTF(1, 2);

// "RESULT <scenario> PASS" or "RESULT <scenario> FAIL <count> <first failure>";
// the process exit code: 0 only for PASS.
int FinishScenario(const char *scenario);

#endif
