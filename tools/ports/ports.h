// tavrel-ports: which serial ports there are, what is behind them, and as
// which COM number the library reaches each. Records and the pure parts
// shared by both builds; the facts come from posix/ or win/.
#ifndef TAVREL_PORTS_H
#define TAVREL_PORTS_H

#include <string>
#include <vector>

// The highest COM number the library opens by name (TavrelCOMOpenDevice).
const unsigned PORTS_HIGHEST_OPENABLE = 255;

// What the system knows about one device; an unknown fact stays empty.
struct PortFacts {
    std::string device;     // /dev/ttyUSB0, a pty, or \Device\Serial0
    std::string kernelName; // ttyUSB0 (Linux sysfs name), empty when not in sysfs
    std::string byId;       // /dev/serial/by-id/... when the system made one
    std::string vendorId;   // USB ids as four hex digits
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string driver;
    std::string description; // what else is known: Bluetooth address, friendly name, pty
};

// One way the library reaches a device: a COM number and where that comes from.
struct ComRoute {
    unsigned number = 0;
    std::string source; // "TAVRELCOM_COM3", "default", "SERIALCOMM", "DOS device"
};

// A COM number the environment or the registry names, before it is matched to a device.
struct ComMapping {
    ComRoute route;
    std::string path;     // as given
    std::string resolved; // the device it leads to after links, as PortFacts::device
};

enum PortState {
    PORT_UNCHECKED,
    PORT_FREE,
    PORT_BUSY,       // another program holds it
    PORT_MISSING,    // nothing there
    PORT_DENIED,     // not ours to open
    PORT_NOT_SERIAL, // there, but not a serial device
    PORT_UNREADABLE, // could not be opened for another reason
};

// What one probe child found.
enum ProbeResult {
    NOT_PROBED,
    PROBED_ANSWERED,   // version lines came back to the query
    PROBED_SILENT,     // opened, nothing answered the query
    PROBED_IDENTIFIED, // the identification dialogue accepted the instrument
    PROBED_REJECTED,   // the port opens but the instrument was not accepted
    PROBED_BUSY,       // found busy: not touched
    PROBED_OPEN_FAILED,
    PROBED_TIMED_OUT, // given up after the bound, the child killed
    PROBED_FAILED,    // the child failed otherwise
};

struct ProbeReport {
    ProbeResult result = NOT_PROBED;
    unsigned port = 0;
    std::string detail;
    std::vector<std::string> lines; // what the instrument said
    bool restored = false;          // the saved line settings were put back
    long long ms = 0;
};

struct PortEntry {
    std::vector<ComRoute> routes; // in ascending number order
    PortFacts facts;
    PortState state = PORT_UNCHECKED;
    std::string stateDetail;
    std::string note; // what a user must know: no number reaches it
    ProbeReport probe;
};

// Ties the mappings to the devices: a mapping whose resolved device is a
// listed one adds its route there, any other becomes an entry of its own.
// Every ttyS<k> also gets the default route COM<k+1> unless a mapping claims
// that number. Entries come out ordered by their lowest COM number, those
// without one last.
std::vector<PortEntry> MergePorts(const std::vector<PortFacts> &devices,
                                  const std::vector<ComMapping> &mappings);

// k + 1 for "ttyS<k>", 0 for any other name.
unsigned DefaultComNumber(const std::string &kernelName);
// The lowest route the library can open, or nullptr.
const ComRoute *OpenableRoute(const PortEntry &entry);
// The lowest number 1..9, then 0, that no entry uses; -1 when none is free.
int FreeComNumber(const std::vector<PortEntry> &entries, const std::vector<unsigned> &taken);
// Fills each entry's note: no number reaches it.
void AddNotes(std::vector<PortEntry> *entries);

const char *PortStateName(PortState state);
// What a TavrelCOMOpenError code means, in words.
std::string OpenErrorWords(unsigned code);
const char *ProbeResultName(ProbeResult result);
std::string RouteList(const PortEntry &entry); // "COM3,COM5" or "-"

// The three outputs.
std::string FormatTable(const std::vector<PortEntry> &entries, bool probed);
std::string FormatJson(const std::vector<PortEntry> &entries, bool probed);
std::string FormatExport(const std::vector<PortEntry> &entries);
std::string JsonString(const std::string &text);

// What a probe child prints, one fact a line, and how the parent reads it.
// "saved <hex>" "line <text>" "result <name> <detail>" "restored"
std::string HexEncode(const std::string &bytes);
bool HexDecode(const std::string &text, std::string *bytes);
void ParseProbeOutput(const std::string &output, ProbeReport *report, std::string *savedHex);
ProbeResult ProbeResultFromName(const std::string &name);

// Command line.
struct PortsOptions {
    bool json = false;
    bool exportLines = false;
    bool probe = false;
    bool hasName = false;
    std::string name;
    unsigned timeoutMs = 15000; // per probe child
    unsigned replyMs = 2000;    // how long a probe waits for the first reply line
    std::string root = "/";     // where sysfs and /dev/serial are read (tests use a tree)
    std::vector<unsigned> only; // --port: just these COM numbers
    // The probe child's own mode.
    bool child = false;
    unsigned childPort = 0;
};

enum PortsArgsResult { PORTS_ARGS_OK, PORTS_ARGS_HELP, PORTS_ARGS_BAD };
// The entries reachable as one of the numbers; all of them when none is given.
std::vector<PortEntry> OnlyPorts(const std::vector<PortEntry> &entries,
                                 const std::vector<unsigned> &numbers);
PortsArgsResult ParsePortsArgs(int argc, char **argv, PortsOptions *options, std::string *error);
const char *PortsUsage();

// The whole tool; self is how to start this program again in the same mode
// (argv[0], and "--list" for tavrel-term).
int PortsMain(int argc, char **argv, const std::vector<std::string> &self);

#endif
