/*
 * Turns the command line into an Options record: defaults are set first, then each name and value
 * pair overwrites one field, and last the three required options are checked. Numbers are
 * range-checked as they are read, while text values are kept as pointers to the caller's strings,
 * which must outlive the record. The first bad pair ends parsing with a message, and the record is
 * then not fit for use. The comma lists stay text and are searched word by word when a job asks.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char USAGE[] =
    "usage: tavrel-bench --impl library|termios\n"
    "       --job transfer|latency|query|idle|open|allocs|selftest\n"
    "       --peer EXE [--sim EXE] [--reps N] [--sizes N,N,...] [--directions tx,rx,duplex]\n"
    "       [--mode busy|idle] [--samples N] [--gap-ms N] [--ports N] [--quiet-ms N]\n"
    "       [--settle-ms N] [--cases none,9600,paced2,paced10,19200,never]\n";

// Replaces the default list, so "1024,65536" leaves a count of 2. A failure may leave part of the
// new list behind.
bool ParseSizes(const char *text, Options *o) {
    o->sizeCount = 0;
    while (*text != '\0') {
        char *end = nullptr;
        unsigned long n = strtoul(text, &end, 10);
        // Rejects a missing number, zero, anything above 64 MiB (67108864) and a seventeenth
        // entry. A number too large for strtoul comes back as ULONG_MAX and fails the same limit.
        if (end == text || n == 0 || n > 64u * 1024 * 1024 || o->sizeCount == MAX_SIZES)
            return false;
        o->sizes[o->sizeCount++] = uint32_t(n);
        text = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0')
            return false;
    }
    return o->sizeCount > 0;
}

// The whole text must be a number, so "10ms" fails, and out is untouched on failure. Zero passes
// here; options that need at least one add their own test in Apply.
bool ParseCount(const char *text, unsigned *out) {
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || n > 10000000)
        return false;
    *out = unsigned(n);
    return true;
}

void Defaults(Options *o) {
    *o = Options{};
    o->directions = "tx,rx,duplex";
    o->mode = "busy";
    o->cases = "none,9600,paced2,paced10,19200,never";
    o->reps = 1;
    o->samples = 100;
    o->gapMs = 2000;
    o->ports = 1;
    o->quietMs = 3000;
    o->settleMs = 500;
    o->sizes[0] = 1024;
    o->sizeCount = 1;
}

// False means an unknown name or a value out of range; the caller prints one message for both.
bool Apply(Options *o, const char *name, const char *value) {
    if (strcmp(name, "--impl") == 0)
        o->impl = value;
    else if (strcmp(name, "--job") == 0)
        o->job = value;
    else if (strcmp(name, "--peer") == 0)
        o->peer = value;
    else if (strcmp(name, "--sim") == 0)
        o->sim = value;
    else if (strcmp(name, "--sizes") == 0)
        return ParseSizes(value, o);
    else if (strcmp(name, "--directions") == 0)
        o->directions = value;
    else if (strcmp(name, "--mode") == 0)
        o->mode = value;
    else if (strcmp(name, "--cases") == 0)
        o->cases = value;
    else if (strcmp(name, "--reps") == 0)
        return ParseCount(value, &o->reps) && o->reps > 0;
    else if (strcmp(name, "--samples") == 0)
        return ParseCount(value, &o->samples) && o->samples > 0;
    else if (strcmp(name, "--gap-ms") == 0)
        return ParseCount(value, &o->gapMs);
    else if (strcmp(name, "--ports") == 0)
        return ParseCount(value, &o->ports) && o->ports > 0 && o->ports <= 10;
    else if (strcmp(name, "--quiet-ms") == 0)
        return ParseCount(value, &o->quietMs) && o->quietMs > 0;
    else if (strcmp(name, "--settle-ms") == 0)
        return ParseCount(value, &o->settleMs);
    else
        return false;
    return true;
}

} // namespace

// Compares whole words, length first, so "paced1" is not found in "paced10,19200". Case and spaces
// count, and an empty list holds nothing.
bool ListHas(const char *list, const char *item) {
    size_t length = strlen(item);
    while (*list != '\0') {
        const char *comma = strchr(list, ',');
        size_t word = comma != nullptr ? size_t(comma - list) : strlen(list);
        if (word == length && strncmp(list, item, length) == 0)
            return true;
        if (comma == nullptr)
            break;
        list = comma + 1;
    }
    return false;
}

bool ParseOptions(int argc, char **argv, Options *o) {
    Defaults(o);
    // Options come strictly in pairs, so a name at the end without a value is refused before argv
    // is read past its last argument.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !Apply(o, argv[i], argv[i + 1])) {
            fprintf(stderr, "tavrel-bench: bad option %s\n%s", argv[i], USAGE);
            return false;
        }
    }
    // Only presence is checked here, not whether impl and job name something that exists. The
    // simulator is not demanded either.
    if (o->impl == nullptr || o->job == nullptr || o->peer == nullptr) {
        fprintf(stderr, "%s", USAGE);
        return false;
    }
    return true;
}
