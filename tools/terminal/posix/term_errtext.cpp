// Texts for the Win32 codes the library latches on Linux, worded as Windows
// words them, so a user sees the same message on both.
#include "../term_platform.h"

namespace {

struct ErrorText {
    unsigned code;
    const char *text;
};

const ErrorText TEXTS[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {995, "The I/O operation has been aborted because of either a thread exit or an "
          "application request."},
    {1460, "This operation returned because the timeout period expired."},
};

} // namespace

std::string SystemErrorText(unsigned code) {
    for (const ErrorText &entry : TEXTS)
        if (entry.code == code)
            return entry.text;
    return "Unknown error " + std::to_string(code) + ".";
}
