// The line-end rule as the fuzz targets model it, written apart from the
// library's own so that the two can disagree.
#ifndef TAVRELCOM_FUZZ_LINE_MODEL_H
#define TAVRELCOM_FUZZ_LINE_MODEL_H

#include <cstddef>
#include <string>

inline bool ModelLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// How many line-end bytes run from position at.
inline size_t LineEndRun(const std::string &s, size_t at) {
    size_t end = at;
    while (end < s.size() && ModelLineEnd(s[end]))
        ++end;
    return end - at;
}

#endif
