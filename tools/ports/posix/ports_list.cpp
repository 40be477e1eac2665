// The Linux listing: sysfs and the TAVRELCOM_COM<n> variables, and each
// port's state found by opening it the way the library does.
#include "../ports_platform.h"
#include "ports_sysfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

extern char **environ;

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

void DescribePty(PortEntry *entry) {
    if (entry->facts.device.compare(0, 9, "/dev/pts/") == 0 && entry->facts.description.empty())
        entry->facts.description = "pseudo-terminal";
}

} // namespace

PortState CheckPortState(const PortEntry &entry, std::string *detail) {
    const std::string &path = entry.facts.device;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        *detail = path + ": " + strerror(error);
        if (error == EACCES)
            *detail += " (is the user in group dialout?)";
        return FromErrno(error);
    }
    PortState state = PORT_FREE;
    if (!isatty(fd)) {
        *detail = path + ": not a serial device";
        state = PORT_NOT_SERIAL;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *detail = path + ": open in another program";
        state = PORT_BUSY;
    }
    close(fd);
    return state;
}

std::string RenumberAdvice(const PortEntry &entry, int freeNumber) {
    const std::string &path = entry.facts.byId.empty() ? entry.facts.device : entry.facts.byId;
    if (freeNumber < 0)
        return "every number COM0 to COM9 is taken: unset a TAVRELCOM_COM<n> variable first";
    return "map it to a number below 10: TAVRELCOM_COM" + std::to_string(freeNumber) + "=" + path;
}

std::vector<PortEntry> ListPorts(const PortsOptions &options) {
    std::vector<PortEntry> entries =
        MergePorts(ReadSysfsPorts(options.root), ReadEnvMappings(environ, options.root));
    for (PortEntry &entry : entries) {
        DescribePty(&entry);
        entry.state = CheckPortState(entry, &entry.stateDetail);
    }
    AddNotes(&entries);
    return entries;
}
