// What a driver prints, one tab-separated line each, read by bench/report:
//   R <impl> <figure> <value>       one measured value of one repetition
//   S <impl> <figure> <value>       one sample of a distribution (for the plot)
//   CHECK <impl> <what> ok|FAIL <detail>
#ifndef BENCH_RESULTS_H
#define BENCH_RESULTS_H

void ReportValue(const char *impl, const char *figure, double value);
void ReportSample(const char *impl, const char *figure, double value);
void ReportCheck(const char *impl, const char *what, bool ok, const char *detail);
int FailedChecks();

#endif
