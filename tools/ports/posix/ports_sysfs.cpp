// Serial ports from sysfs: /sys/class/tty/<name>/device leads to the device,
// and walking up from there to the USB device gives its ids and strings.
#include "ports_sysfs.h"

#include "ports_device.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int MAX_LINK_HOPS = 16;
const size_t MAX_ATTRIBUTE = 256;

// With root "/tmp/r", "/sys/class/tty" becomes "/tmp/r/sys/class/tty". The root "/" is special so
// that the path does not start with two slashes.
std::string Under(const std::string &root, const std::string &path) {
    return root == "/" ? path : root + path;
}

std::vector<std::string> DirectoryNames(const std::string &path) {
    std::vector<std::string> names;
    // A directory that cannot be opened counts as empty. Sorting makes the order repeatable, since
    // readdir promises none; it is plain text order, so ttyS10 comes before ttyS2.
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The first line of a sysfs attribute, trimmed; empty when it cannot be read.
std::string Attribute(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::string();
    if (line.size() > MAX_ATTRIBUTE)
        line.resize(MAX_ATTRIBUTE);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// lstat looks at the link itself, so a link with a missing target still counts as existing.
bool Exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Takes the last part of the link's text without following it: a target of "../../ttyUSB0" gives
// "ttyUSB0". A path that is missing or is no link gives an empty string.
std::string LinkName(const std::string &path) {
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    target[n] = '\0';
    const char *slash = strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
}

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : std::string();
}

// "/a/b" gives "/a", and "/a" gives an empty string, which is what ends the walk in Ancestors.
std::string Parent(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Device directories from the tty's device up to (not into) <root>/sys/devices.
std::vector<std::string> Ancestors(const std::string &root, const std::string &device) {
    // The top is resolved because device was too, and the two are compared as text. The length
    // test also stops the walk for a device outside the top. An empty device gives an empty chain.
    std::string top = RealPath(Under(root, "/sys/devices"));
    std::vector<std::string> chain;
    for (std::string dir = device; !dir.empty() && dir != top && dir.size() > top.size();
         dir = Parent(dir))
        chain.push_back(dir);
    return chain;
}

// The first driver on the way up, skipping the serial core's own port
// devices (bus serial-base, driver "port"), which every UART has.
std::string DriverOf(const std::vector<std::string> &chain) {
    for (const std::string &dir : chain) {
        if (LinkName(dir + "/subsystem") == "serial-base")
            continue;
        // The chain runs from the tty outwards, so the nearest driver wins over that of a hub or
        // host controller further up.
        std::string driver = LinkName(dir + "/driver");
        if (!driver.empty())
            return driver;
    }
    return std::string();
}

// Stops at the first directory with an idVendor, which is the device itself; going on would reach
// the hub it is plugged into. Ports not on USB match nothing and keep their empty fields.
void ReadUsb(const std::vector<std::string> &chain, PortFacts *facts) {
    for (const std::string &dir : chain) {
        if (!Exists(dir + "/idVendor"))
            continue;
        facts->vendorId = Attribute(dir + "/idVendor");
        facts->productId = Attribute(dir + "/idProduct");
        facts->manufacturer = Attribute(dir + "/manufacturer");
        facts->product = Attribute(dir + "/product");
        facts->serial = Attribute(dir + "/serial");
        return;
    }
}

// rfcomm ttys carry the remote address and channel on the tty itself.
void ReadBluetooth(const std::string &classDir, PortFacts *facts) {
    std::string address = Attribute(classDir + "/address");
    if (address.empty())
        return;
    std::string channel = Attribute(classDir + "/channel");
    facts->description = "Bluetooth " + address + (channel.empty() ? "" : " channel " + channel);
}

// A serial-core tty whose type is 0 has no UART behind it (the kernel makes
// ttyS0..ttyS3 whether or not the hardware is there).
bool NoUart(const std::string &classDir) {
    // The existence test comes first because a tty without a type attribute is not a serial-core
    // one and must stay listed.
    return Exists(classDir + "/type") && Attribute(classDir + "/type") == "0";
}

void AttachByIdLinks(const std::string &root, std::vector<PortFacts> *ports) {
    std::string dir = Under(root, "/dev/serial/by-id");
    for (const std::string &name : DirectoryNames(dir)) {
        std::string target = LinkName(dir + "/" + name);
        // The link is matched by the final name of its target. If several links lead to one port,
        // the first in sorted order is kept.
        for (PortFacts &facts : *ports)
            if (facts.kernelName == target && facts.byId.empty())
                facts.byId = "/dev/serial/by-id/" + name;
    }
}

// "/a/b/../c/./d" -> "/a/c/d"
std::string Normalise(const std::string &path) {
    // Works on the text alone and follows no links. A ".." with nothing left to remove is dropped,
    // so the result cannot climb above "/", and a relative path comes out absolute.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// "TAVRELCOM_COM7=/dev/ttyUSB0" gives 7 and "/dev/ttyUSB0". Other variables are refused, and
// number and value are written only on success.
bool ParseComVariable(const char *entry, unsigned *number, std::string *value) {
    const char PREFIX[] = "TAVRELCOM_COM";
    if (strncmp(entry, PREFIX, sizeof PREFIX - 1) != 0)
        return false;
    const char *digits = entry + sizeof PREFIX - 1;
    const char *equals = strchr(digits, '=');
    // One to three characters may stand before the equals sign, so n stays at or below 999 and
    // cannot overflow.
    if (equals == nullptr || equals == digits || equals - digits > 3)
        return false;
    unsigned n = 0;
    for (const char *c = digits; c < equals; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + unsigned(*c - '0');
    }
    // The library reads COM numbers up to 255.
    if (n > 255)
        return false;
    *number = n;
    *value = equals + 1;
    return true;
}

} // namespace

std::vector<PortFacts> ReadSysfsPorts(const std::string &root) {
    std::vector<PortFacts> ports;
    std::string classRoot = Under(root, "/sys/class/tty");
    for (const std::string &name : DirectoryNames(classRoot)) {
        std::string classDir = classRoot + "/" + name;
        // An rfcomm tty not bound to its adapter has no device link.
        bool bluetooth = name.compare(0, 6, "rfcomm") == 0;
        // The device link separates ports with hardware from virtual consoles and the like, which
        // also appear in this class.
        if ((!Exists(classDir + "/device") && !bluetooth) || NoUart(classDir))
            continue;
        PortFacts facts;
        facts.kernelName = name;
        facts.device = "/dev/" + name;
        // Without a device link RealPath is empty and so is the chain, which leaves an unbound
        // rfcomm port with only its names and Bluetooth description.
        std::vector<std::string> chain = Ancestors(root, RealPath(classDir + "/device"));
        facts.driver = DriverOf(chain);
        ReadUsb(chain, &facts);
        ReadBluetooth(classDir, &facts);
        ports.push_back(facts);
    }
    AttachByIdLinks(root, &ports);
    return ports;
}

// Follows links one at a time instead of calling realpath, so an absolute target is again looked
// up under root. The result leaves root out, ready to compare with PortFacts device names.
std::string ResolveDevicePath(const std::string &root, const std::string &path) {
    if (IsNetworkPort(path))
        return path; // a name, not a file
    std::string prefix = root == "/" ? std::string() : root;
    std::string current = Normalise(path);
    // The bound ends a circle of links; the path reached by then is returned.
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        char target[PATH_MAX];
        ssize_t n = readlink((prefix + current).c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        target[n] = '\0';
        // A relative target counts from the link's directory: "/dev/serial/by-id/x" pointing to
        // "../../ttyUSB0" becomes "/dev/ttyUSB0" once normalised.
        std::string next = target[0] == '/' ? target : Parent(current) + "/" + target;
        current = Normalise(next);
    }
    return current;
}

std::vector<ComMapping> ReadEnvMappings(char **env, const std::string &root) {
    std::vector<ComMapping> mappings;
    for (char **entry = env; entry != nullptr && *entry != nullptr; ++entry) {
        ComMapping mapping;
        // A variable set to nothing maps no device and is left out.
        if (!ParseComVariable(*entry, &mapping.route.number, &mapping.path) || mapping.path.empty())
            continue;
        mapping.route.source = "TAVRELCOM_COM" + std::to_string(mapping.route.number);
        mapping.resolved = ResolveDevicePath(root, mapping.path);
        mappings.push_back(mapping);
    }
    // The environment has no set order, so sorting by number keeps the listing stable.
    std::sort(mappings.begin(), mappings.end(), [](const ComMapping &a, const ComMapping &b) {
        return a.route.number < b.route.number;
    });
    return mappings;
}
