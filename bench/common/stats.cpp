/*
 * Picks a quantile that is always one of the samples, never an interpolation.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

double Quantile(double *values, size_t n, double p) {
    if (n == 0)
        return 0;
    std::sort(values, values + n);
    // Ranks count from 1: p = 0.5 of 5 values gives 2.5, rounded up to rank 3, values[2].
    size_t rank = size_t(std::ceil(p * double(n)));
    if (rank == 0)
        rank = 1;
    return values[(rank > n ? n : rank) - 1];
}
