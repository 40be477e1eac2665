// The names of network ports: rfc2217://HOST:PORT and tcp://HOST:PORT, the
// host a name, an IPv4 address or an IPv6 address in brackets.
#include "net.h"

#include <cstring>

namespace posix {

namespace {

const char TELNET_SCHEME[] = "rfc2217://";
const char RAW_SCHEME[] = "tcp://";

bool StartsWith(const char *name, const char *prefix) {
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

bool ValidPort(const std::string &port) {
    // At most five digits keeps value within 99999, so the sum below cannot overflow; 65536 is
    // then refused by the range.
    if (port.empty() || port.size() > 5)
        return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

} // namespace

bool IsNetworkName(const char *name) {
    return StartsWith(name, TELNET_SCHEME) || StartsWith(name, RAW_SCHEME);
}

bool ParseNetworkName(const char *name, NetAddress *address) {
    // The fields are written as parsing goes, so after a false return *address may be partly
    // filled.
    address->telnet = StartsWith(name, TELNET_SCHEME);
    if (!address->telnet && !StartsWith(name, RAW_SCHEME))
        return false;
    std::string rest(name + strlen(address->telnet ? TELNET_SCHEME : RAW_SCHEME));
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        // In "[::1]:4000" the bracket closes at 4 and the colon must be at 5, giving host "::1"
        // and port "4000"; "[::1]" alone is refused.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        address->host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return false;
        address->host = rest.substr(0, colon);
        // An IPv6 address needs its brackets: "::1:4000" splits at the last colon, and the colons
        // left in "::1" refuse it.
        if (address->host.find_first_of(":/[]") != std::string::npos)
            return false;
    }
    address->port = rest.substr(colon + 1);
    // Empty hosts, as in ":4000" or "[]:4000", get this far and are refused here.
    return !address->host.empty() && ValidPort(address->port);
}

} // namespace posix
