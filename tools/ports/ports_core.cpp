// Matching COM numbers to devices, and the three outputs.
#include "ports.h"

#include "TavrelCOM.h"
#include "ports_platform.h"

#include <algorithm>
#include <cstdio>

namespace {

bool HasNumber(const PortEntry &entry, unsigned number) {
    for (const ComRoute &route : entry.routes)
        if (route.number == number)
            return true;
    return false;
}

unsigned LowestNumber(const PortEntry &entry) {
    // Routes are kept sorted, so the front one is the lowest. An entry without routes gets the
    // largest unsigned, which puts it behind all the numbered ones.
    return entry.routes.empty() ? ~0u : entry.routes.front().number;
}

// It does not matter which device the mapping leads to, or whether it leads to one at all: naming
// the number is enough to take it away from the default.
bool ClaimedByMapping(const std::vector<ComMapping> &mappings, unsigned number) {
    for (const ComMapping &mapping : mappings)
        if (mapping.route.number == number)
            return true;
    return false;
}

// When a number is already there the first route stays, along with its source. Sorting after each
// insertion keeps the ascending order that LowestNumber and OpenableRoute depend on.
void AddRoute(PortEntry *entry, const ComRoute &route) {
    if (HasNumber(*entry, route.number))
        return;
    entry->routes.push_back(route);
    std::sort(entry->routes.begin(), entry->routes.end(),
              [](const ComRoute &a, const ComRoute &b) { return a.number < b.number; });
}

bool ComesFirst(const PortEntry &a, const PortEntry &b) {
    // Equal numbers occur among entries without routes, and when two mappings give one number to
    // different devices; the device name then decides.
    if (LowestNumber(a) != LowestNumber(b))
        return LowestNumber(a) < LowestNumber(b);
    return a.facts.device < b.facts.device;
}

} // namespace

unsigned DefaultComNumber(const std::string &kernelName) {
    // The length limits admit one to three digits, "ttyS0" to "ttyS999", so k cannot overflow.
    // "ttyS12" gives 13, and 0 is free to mean no default because the smallest real result is 1.
    if (kernelName.size() < 5 || kernelName.compare(0, 4, "ttyS") != 0 || kernelName.size() > 7)
        return 0;
    unsigned k = 0;
    for (size_t i = 4; i < kernelName.size(); ++i) {
        if (kernelName[i] < '0' || kernelName[i] > '9')
            return 0;
        k = k * 10 + unsigned(kernelName[i] - '0');
    }
    return k + 1;
}

std::vector<PortEntry> MergePorts(const std::vector<PortFacts> &devices,
                                  const std::vector<ComMapping> &mappings) {
    std::vector<PortEntry> entries;
    for (const PortFacts &facts : devices) {
        PortEntry entry;
        entry.facts = facts;
        unsigned number = DefaultComNumber(facts.kernelName);
        // With a mapping for COM1 in place, ttyS0 gets no default route here; its entry is still
        // listed and may receive routes from the mappings below.
        if (number != 0 && !ClaimedByMapping(mappings, number))
            AddRoute(&entry, ComRoute{number, "default"});
        entries.push_back(entry);
    }
    for (const ComMapping &mapping : mappings) {
        // An unresolved mapping must not match by its empty string, or it would attach to a device
        // whose name is empty. The search also covers entries added by earlier mappings, so two
        // numbers leading to the same unlisted device share one entry.
        auto same = std::find_if(entries.begin(), entries.end(), [&](const PortEntry &e) {
            return !mapping.resolved.empty() && e.facts.device == mapping.resolved;
        });
        if (same == entries.end()) {
            PortEntry entry;
            entry.facts.device = mapping.resolved.empty() ? mapping.path : mapping.resolved;
            entries.push_back(entry);
            // push_back may reallocate and invalidate the old iterator, so it is taken afresh from
            // the new end.
            same = entries.end() - 1;
        }
        AddRoute(&*same, mapping.route);
    }
    // Sorting has to wait until the mappings are in, since they can change an entry's lowest
    // number.
    std::stable_sort(entries.begin(), entries.end(), ComesFirst);
    return entries;
}

// Because routes are ascending, the first match is the lowest. The result points into the entry,
// so it is valid only while the entry and its routes stay unchanged.
const ComRoute *OpenableRoute(const PortEntry &entry) {
    for (const ComRoute &route : entry.routes)
        if (route.number <= PORTS_HIGHEST_OPENABLE)
            return &route;
    return nullptr;
}

// The taken list holds numbers already handed out that do not yet appear as routes. Without it,
// successive calls over unchanged entries would return the same number.
int FreeComNumber(const std::vector<PortEntry> &entries, const std::vector<unsigned> &taken) {
    const unsigned ORDER[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    for (unsigned number : ORDER) {
        bool used = std::find(taken.begin(), taken.end(), number) != taken.end();
        for (const PortEntry &entry : entries)
            used = used || HasNumber(entry, number);
        if (!used)
            return int(number);
    }
    return -1;
}

// Ports with a stable name are offered numbers first, in the order the
// export gives them, so that a note and the export agree.
void AddNotes(std::vector<PortEntry> *entries) {
    std::vector<unsigned> suggested;
    for (int pass = 0; pass < 2; ++pass)
        for (PortEntry &entry : *entries) {
            // The first pass takes the entries with a by-id name and the second those without. In
            // both, an entry that has an openable route is skipped and its note left as it was.
            if (entry.facts.byId.empty() != (pass == 1) || OpenableRoute(entry) != nullptr)
                continue;
            // This can be -1 when all ten numbers are used; the note is then still written, and
            // nothing is added to the suggested list.
            int free = FreeComNumber(*entries, suggested);
            if (free >= 0)
                suggested.push_back(unsigned(free));
            entry.note = "no COM number reaches this port; " + RenumberAdvice(entry, free);
        }
}

std::string OpenErrorWords(unsigned code) {
    switch (code) {
    case OPEN_ERROR_NONE:
        return "opened";
    case OPEN_ERROR_NO_DEVICE:
        return "no such port";
    case OPEN_ERROR_NO_PATH:
        return "no such port: a folder on its path is missing";
    case OPEN_ERROR_BUSY:
        return "port busy or access denied";
    case OPEN_ERROR_BAD_PORT:
        return "port number above 9: open it by name (COM10)";
    case OPEN_ERROR_BAD_NAME:
        return "not a port name";
    case OPEN_ERROR_NOT_ACCEPTED:
        return "an instrument answered, but not as asked";
    case OPEN_ERROR_NO_ANSWER:
        return "no instrument answered, at 9600 or at 19200 baud";
    case OPEN_ERROR_NO_HOST:
        return "the host name does not resolve";
    case OPEN_ERROR_LOOKUP_TIMEOUT:
        return "the host name's lookup did not end in time";
    case OPEN_ERROR_REFUSED:
        return "connection refused: nobody listens on that port";
    case OPEN_ERROR_NET_UNREACHABLE:
    case OPEN_ERROR_UNREACHABLE:
        return "the host cannot be reached";
    case OPEN_ERROR_CONNECT_TIMEOUT:
        return "the connection was not made in time";
    case OPEN_ERROR_NOT_RFC2217:
        return "the server does not speak RFC 2217 (try tcp://)";
    case OPEN_ERROR_CLOSED:
        return "the server closed the connection";
    // An unknown code keeps its number in the text, so it can still be looked up.
    default:
        return "open failed with error " + std::to_string(code);
    }
}

const char *PortStateName(PortState state) {
    switch (state) {
    case PORT_FREE:
        return "free";
    case PORT_BUSY:
        return "busy";
    case PORT_MISSING:
        return "missing";
    case PORT_DENIED:
        return "denied";
    case PORT_NOT_SERIAL:
        return "not-serial";
    case PORT_UNREADABLE:
        return "unreadable";
    // Covers PORT_UNCHECKED as well as a state added to the enum without a name here.
    default:
        return "unchecked";
    }
}

namespace {

struct ResultName {
    ProbeResult result;
    const char *name;
};

// One table serves both directions, so the name a probe child prints and the one its parent reads
// cannot drift apart. A name must contain no space, because the parser ends it at the first one.
const ResultName RESULT_NAMES[] = {
    {NOT_PROBED, "not-probed"},          {PROBED_ANSWERED, "answered"},   {PROBED_SILENT, "silent"},
    {PROBED_IDENTIFIED, "identified"},   {PROBED_REJECTED, "rejected"},   {PROBED_BUSY, "busy"},
    {PROBED_OPEN_FAILED, "open-failed"}, {PROBED_TIMED_OUT, "timed-out"}, {PROBED_FAILED, "failed"},
};

} // namespace

const char *ProbeResultName(ProbeResult result) {
    for (const ResultName &entry : RESULT_NAMES)
        if (entry.result == result)
            return entry.name;
    return "failed";
}

ProbeResult ProbeResultFromName(const std::string &name) {
    for (const ResultName &entry : RESULT_NAMES)
        if (name == entry.name)
            return entry.result;
    // A word that is not in the table, or an empty one, counts as a failed probe rather than as
    // one never made.
    return PROBED_FAILED;
}

std::string RouteList(const PortEntry &entry) {
    std::string text;
    for (const ComRoute &route : entry.routes)
        text += (text.empty() ? "COM" : ",COM") + std::to_string(route.number);
    return text.empty() ? "-" : text;
}

std::vector<PortEntry> OnlyPorts(const std::vector<PortEntry> &entries,
                                 const std::vector<unsigned> &numbers) {
    // An empty list means no filter, not an empty result.
    if (numbers.empty())
        return entries;
    std::vector<PortEntry> kept;
    for (const PortEntry &entry : entries) {
        bool wanted = false;
        // One matching number keeps the entry with all its routes: asking for 5 also shows COM3 if
        // the device is reachable as both.
        for (unsigned number : numbers)
            wanted = wanted || HasNumber(entry, number);
        if (wanted)
            kept.push_back(entry);
    }
    return kept;
}
