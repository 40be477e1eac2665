// The far end of a port: the benchmark peer (sink, source, echo) or the
// simulated instrument. Both print "READY <slave path>" first.
#ifndef BENCH_FAR_END_H
#define BENCH_FAR_END_H

#include "child.h"

struct FarEnd {
    Child child;
    char path[256];
};

bool FarEndStart(FarEnd *end, const char *const argv[]);
bool FarEndSend(FarEnd *end, const char *command);
// Sends a command and waits for its "OK" reply.
bool FarEndAsk(FarEnd *end, const char *command);
// Waits for a line starting with prefix, skipping others.
bool FarEndAwait(FarEnd *end, const char *prefix, char *line, size_t capacity, int timeoutMs);
void FarEndStop(FarEnd *end);

#endif
