/*
 * Prints result lines to standard output and counts failed checks for the process's exit status.
 */
#include "results.h"

#include <cstdio>

namespace {

int failed = 0;

} // namespace

void ReportValue(const char *impl, const char *figure, double value) {
    printf("R\t%s\t%s\t%.6g\n", impl, figure, value);
    fflush(stdout);
}

void ReportSample(const char *impl, const char *figure, double value) {
    // Not flushed here, unlike the others: samples come in bulk and go out with a later flush.
    printf("S\t%s\t%s\t%.6g\n", impl, figure, value);
}

void ReportCheck(const char *impl, const char *what, bool ok, const char *detail) {
    if (!ok)
        ++failed;
    printf("CHECK\t%s\t%s\t%s\t%s\n", impl, what, ok ? "ok" : "FAIL", detail);
    fflush(stdout);
}

int FailedChecks() {
    return failed;
}
