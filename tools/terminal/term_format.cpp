// How received data and times are shown.
#include "term.h"

#include <cstdio>

namespace {
// Turns received bytes and elapsed time into printable text: escaped lines, hex dump rows and the
// time prefix. Each function works on its arguments alone and keeps no state between calls.
const size_t ROW_BYTES = 16;
}

std::string EscapeReceived(const std::string &line) {
    std::string shown;
    for (char c : line) {
        unsigned char byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so the four received characters \x41 cannot be
        // mistaken for one escaped byte.
        if (byte < 0x20 || byte >= 0x7F || c == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// "0010  03 0a 11 ...  |...|": offset, up to 16 bytes, printable ASCII.
std::vector<std::string> HexDumpRows(const unsigned char *bytes, size_t count) {
    std::vector<std::string> rows;
    for (size_t start = 0; start < count; start += ROW_BYTES) {
        char cell[32];
        snprintf(cell, sizeof cell, "%04lx ", static_cast<unsigned long>(start));
        std::string row = cell;
        std::string text;
        for (size_t i = start; i < start + ROW_BYTES; ++i) {
            if (i < count) {
                snprintf(cell, sizeof cell, " %02x", bytes[i]);
                row += cell;
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.';
            } else {
                // Three blanks, as wide as a byte's cell, keep the text column of a short last row
                // aligned.
                row += "   ";
            }
        }
        rows.push_back(row + "  |" + text + "|");
    }
    return rows;
}

std::string FormatStamp(std::chrono::steady_clock::duration sinceStart) {
    auto ms = static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
    char stamp[32];
    // 1234 ms gives "[   1.234] ".
    snprintf(stamp, sizeof stamp, "[%4lu.%03lu] ", ms / 1000, ms % 1000);
    return stamp;
}
