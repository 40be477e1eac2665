// The system's own text for a Win32 error code.
#include "../term_platform.h"

#include <windows.h>

std::string SystemErrorText(unsigned code) {
    char text[512];
    // Inserts such as %1 stay literal, since no arguments are passed to fill them.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    // Also reached when the message does not fit in text, since the call then fails and returns 0.
    if (length == 0)
        return "Unknown error " + std::to_string(code) + ".";
    return std::string(text, length);
}
