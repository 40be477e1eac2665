// A helper process on two pipes: its standard input and its standard output.
#ifndef BENCH_CHILD_H
#define BENCH_CHILD_H

#include <cstddef>
#include <sys/types.h>

struct Child {
    pid_t pid;
    int toChild;   // its standard input
    int fromChild; // its standard output
    char buffer[4096];
    size_t have;
};

bool ChildStart(Child *child, const char *const argv[]);
// Sends one line; the line end is added.
bool ChildSend(Child *child, const char *line);
// The next line without its end; false on end of file or after timeoutMs.
bool ChildReadLine(Child *child, char *out, size_t capacity, int timeoutMs);
// Closes its standard input, waits a little, then kills it.
void ChildStop(Child *child);

#endif
