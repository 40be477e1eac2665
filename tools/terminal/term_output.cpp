// Terminal output: one flushed line at a time.
#include "term_session.h"

#include <cstdio>
#include <cstring>

void TermSay(const TermSession *session, const std::string &line) {
    std::string out = session->options.timestamps
                          ? FormatStamp(std::chrono::steady_clock::now() - session->start)
                          : std::string();
    out += line;
    out += '\n';
    // Stamp, text and newline go out in one counted write, so a NUL inside line does not cut it
    // short.
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}

void TermSayBlock(const TermSession *session, const char *text) {
    const char *start = text;
    while (*start != '\0') {
        const char *end = strchr(start, '\n');
        size_t length = end == nullptr ? strlen(start) : size_t(end - start);
        TermSay(session, "# " + std::string(start, length));
        // Steps over the newline only when one was found; otherwise start would pass the
        // terminator. "a\n\nb" gives "# a", "# " and "# b".
        start += length + (end == nullptr ? 0 : 1);
    }
}

void TermFail(const std::string &line) {
    std::string out = "tavrel-term: " + line + "\n";
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
}
