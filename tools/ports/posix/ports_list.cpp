// The Linux listing: sysfs and the TAVRELCOM_COM<n> variables, and each
// port's state found by opening it the way the library does.
#include "../ports_platform.h"
#include "ports_device.h"
#include "ports_sysfs.h"

#include <cerrno>

extern char **environ;

namespace {

void DescribePty(PortEntry *entry) {
    if (entry->facts.device.compare(0, 9, "/dev/pts/") == 0 && entry->facts.description.empty())
        entry->facts.description = "pseudo-terminal";
    if (IsNetworkPort(entry->facts.device) && entry->facts.description.empty())
        entry->facts.description = "network port";
}

} // namespace

// A network port is taken as free: finding out would take the server's port
// from whoever might want it next; the probe's own open says busy.
PortState CheckPortState(const PortEntry &entry, std::string *detail) {
    const std::string &path = entry.facts.device;
    if (IsNetworkPort(path))
        return PORT_FREE;
    int error = 0;
    PortState state = OpenDevice(path, &error);
    if (state == PORT_FREE)
        return state;
    *detail = path + ": " + DeviceReason(state, error);
    if (error == EACCES)
        *detail += " (is the user in group dialout?)";
    return state;
}

std::string RenumberAdvice(const PortEntry &entry, int freeNumber) {
    const std::string &path = entry.facts.byId.empty() ? entry.facts.device : entry.facts.byId;
    if (freeNumber < 0)
        return "open it by its path: " + path;
    return "open it by its path, or give it a number: TAVRELCOM_COM" + std::to_string(freeNumber) +
           "=" + path;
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
