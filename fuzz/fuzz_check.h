// An invariant that does not hold ends the run with a message; libFuzzer
// then keeps the input that broke it.
#ifndef TAVRELCOM_FUZZ_CHECK_H
#define TAVRELCOM_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition);      \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

#endif
