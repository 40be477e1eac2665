/*
 * Turns a COM number into a device path and tries that path, sorting the outcome into a PortState.
 * ComDevicePath gives the path, IsNetworkPort tells callers which paths to keep away from
 * OpenDevice, and DeviceReason words a result other than PORT_FREE from the state and errno that
 * OpenDevice gave.
 */
#include "ports_device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PortState FromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return PORT_MISSING;
    case EBUSY:
        return PORT_BUSY; // TIOCEXCL from another process
    case EACCES:
    case EPERM:
        return PORT_DENIED;
    default:
        return PORT_UNREADABLE;
    }
}

} // namespace

PortState OpenDevice(const std::string &path, int *error, int *fd) {
    if (fd != nullptr)
        *fd = -1;
    *error = 0;
    // As the library: only a character device is opened at all.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = errno;
        return FromErrno(*error);
    }
    if (!S_ISCHR(info.st_mode))
        return PORT_NOT_SERIAL;
    // Close-on-exec keeps the descriptor out of spawned children; an inherited copy would keep the
    // lock below held after this process closed its own.
    int opened = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        *error = errno;
        return FromErrno(*error);
    }
    PortState state = PORT_FREE;
    if (!isatty(opened))
        state = PORT_NOT_SERIAL;
    else if (flock(opened, LOCK_EX | LOCK_NB) != 0)
        state = PORT_BUSY;
    if (state == PORT_FREE && fd != nullptr)
        *fd = opened;
    else
        close(opened);
    return state;
}

bool IsNetworkPort(const std::string &path) {
    return path.compare(0, 10, "rfc2217://") == 0 || path.compare(0, 6, "tcp://") == 0;
}

std::string ComDevicePath(unsigned port, std::string *how) {
    std::string variable = "TAVRELCOM_COM" + std::to_string(port);
    const char *mapped = getenv(variable.c_str());
    // An unmapped COM3 becomes /dev/ttyS2. Port 0 is tested first because port - 1 is unsigned and
    // would wrap.
    std::string path = mapped != nullptr ? mapped
                       : port == 0       ? std::string()
                                         : "/dev/ttyS" + std::to_string(port - 1);
    if (how == nullptr)
        return path;
    if (mapped != nullptr)
        *how = variable + "=" + mapped;
    else if (path.empty())
        *how = variable + " is not set";
    else
        *how = variable + " is not set, default " + path;
    return path;
}

std::string DeviceReason(PortState state, int error) {
    if (error != 0)
        return strerror(error);
    // With errno 0, a device that was not free is either no tty or locked elsewhere.
    if (state == PORT_NOT_SERIAL)
        return "not a serial device";
    return "open in another program";
}
