// The version field scan: one pass, left to right, with a state for each part
// of "<spaces>D.D.D<space or end>". A character that sends the scan back to
// the start is not examined again, so the space that ends a failed attempt
// cannot open the next one.
#include "identify.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

long FindVersionField(const char *line) {
    int state = 0;
    long candidate = -1;
    for (long i = 0; line[i] != '\0'; ++i) {
        char c = line[i];
        char d = line[i + 1];
        switch (state) {
        case 0: // a space
            if (c == ' ') {
                candidate = i + 1;
                if (d != ' ')
                    state = 1;
            }
            break;
        case 1: // digit groups
        case 3:
        case 5:
            if (!IsDigit(c))
                state = 0;
            else if (!IsDigit(d))
                ++state;
            break;
        case 2: // dots
        case 4:
            state = c == '.' ? state + 1 : 0;
            break;
        default: // 6: the closing space
            if (c == ' ')
                return candidate;
            state = 0;
            break;
        }
    }
    return state == 6 ? candidate : -1;
}
