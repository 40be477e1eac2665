// Why the library could not open a port, found by opening its tty the way
// the library does: the same name mapping, the same exclusive lock.
#include "../term_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The library's mapping: TAVRELCOM_COM<n>, else /dev/ttyS<n-1>; COM0 has no default.
std::string DevicePath(unsigned port, std::string *how) {
    std::string variable = "TAVRELCOM_COM" + std::to_string(port);
    const char *mapped = getenv(variable.c_str());
    if (mapped != nullptr) {
        *how = variable + "=" + mapped;
        return mapped;
    }
    if (port == 0) {
        *how = variable + " is not set";
        return std::string();
    }
    std::string path = "/dev/ttyS" + std::to_string(port - 1);
    *how = variable + " is not set, default " + path;
    return path;
}

PortProbe FromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return PROBE_NO_DEVICE;
    case EBUSY:
        return PROBE_BUSY;
    case EACCES:
    case EPERM:
        return PROBE_DENIED;
    default:
        return PROBE_OTHER;
    }
}

} // namespace

PortProbe ProbePort(unsigned port, std::string *detail) {
    std::string path = DevicePath(port, detail);
    if (path.empty())
        return PROBE_NO_DEVICE;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        *detail += ": " + std::string(strerror(error));
        return FromErrno(error);
    }
    PortProbe probe = PROBE_FREE;
    if (!isatty(fd)) {
        *detail += ": not a serial device";
        probe = PROBE_NO_DEVICE;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *detail += ": locked by another process";
        probe = PROBE_BUSY;
    }
    close(fd);
    return probe;
}
