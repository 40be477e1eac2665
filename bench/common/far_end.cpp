/*
 * Speaks a line protocol on top of Child: a start succeeds only once the process has announced its
 * path, and replies are recognised by their prefix.
 */
#include "far_end.h"

#include <cstring>

namespace {

const int READY_MS = 10000;
const int REPLY_MS = 10000;

} // namespace

bool FarEndStart(FarEnd *end, const char *const argv[]) {
    end->path[0] = '\0';
    if (!ChildStart(&end->child, argv))
        return false;
    char line[512];
    if (!FarEndAwait(end, "READY ", line, sizeof line, READY_MS)) {
        ChildStop(&end->child);
        return false;
    }
    // Skips the 6 characters of "READY "; a path over 255 characters is cut to fit.
    size_t length = strnlen(line + 6, sizeof end->path - 1);
    memcpy(end->path, line + 6, length);
    end->path[length] = '\0';
    return true;
}

bool FarEndSend(FarEnd *end, const char *command) {
    return ChildSend(&end->child, command);
}

bool FarEndAsk(FarEnd *end, const char *command) {
    char line[256];
    return FarEndSend(end, command) && FarEndAwait(end, "OK", line, sizeof line, REPLY_MS);
}

// Lines that don't match are discarded, and each one read restarts the timeout, which therefore
// bounds the silence between lines rather than the whole call.
bool FarEndAwait(FarEnd *end, const char *prefix, char *line, size_t capacity, int timeoutMs) {
    size_t length = strlen(prefix);
    while (ChildReadLine(&end->child, line, capacity, timeoutMs))
        if (strncmp(line, prefix, length) == 0)
            return true;
    return false;
}

void FarEndStop(FarEnd *end) {
    ChildStop(&end->child);
}
