// Port names to ttys. COM<n> is the device named by the environment variable
// TAVRELCOM_COM<n> (a user points it at /dev/ttyUSB0, a test at its pty);
// without it COM<n> is Linux's own /dev/ttyS<n-1>, and COM0 has no device.
#include "comm.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace posix {

namespace {

// The port number in "\\.\COMn", "COMn" or "COMn:" (any case), or -1.
long PortNumberOf(const char *name) {
    if (strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    if (strncasecmp(name, "COM", 3) != 0)
        return -1;
    name += 3;
    if (!isdigit(static_cast<unsigned char>(*name)))
        return -1;
    char *end = nullptr;
    long number = strtol(name, &end, 10);
    if (number > 255 || (*end != '\0' && strcmp(end, ":") != 0))
        return -1;
    return number;
}

} // namespace

std::string DevicePathFor(const char *name) {
    long number = PortNumberOf(name);
    if (number < 0)
        return std::string();
    std::string variable = "TAVRELCOM_COM" + std::to_string(number);
    const char *mapped = getenv(variable.c_str());
    if (mapped != nullptr)
        return mapped;
    if (number == 0)
        return std::string();
    return "/dev/ttyS" + std::to_string(number - 1);
}

} // namespace posix
