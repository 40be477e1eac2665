#ifndef BENCH_STATS_H
#define BENCH_STATS_H

#include <cstddef>

// Sorts values in place and returns the p-quantile (0..1), nearest rank.
double Quantile(double *values, size_t n, double p);

#endif
