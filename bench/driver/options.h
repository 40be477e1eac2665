#ifndef BENCH_OPTIONS_H
#define BENCH_OPTIONS_H

#include <cstdint>

const unsigned MAX_SIZES = 16;

// One driver run: one job, for one way of reaching the port.
struct Options {
    const char *impl; // library | termios
    const char *job;  // transfer | latency | idle | open | allocs
    const char *peer; // the benchmark peer executable
    const char *sim;  // the simulated instrument executable
    uint32_t sizes[MAX_SIZES];
    unsigned sizeCount;
    const char *directions; // transfer: comma list of tx, rx, duplex
    const char *mode;       // latency: busy | idle
    const char *cases;      // open: comma list of none, 9600, 19200, never
    unsigned reps;
    unsigned samples; // latency: round trips per repetition; query: queries
    unsigned gapMs;   // latency, idle mode: quiet time of a port before each round trip
    unsigned ports;   // latency, idle: ports open at once
    unsigned quietMs; // idle: the measured quiet interval
    unsigned settleMs;
};

// False (after a message) for a bad command line.
bool ParseOptions(int argc, char **argv, Options *options);
// Whether item is one of the comma-separated words of list.
bool ListHas(const char *list, const char *item);

#endif
