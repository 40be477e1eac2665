// The outputs: an aligned table for people, JSON for scripts, environment
// lines for a shell profile; and the probe child's line protocol.
#include "ports.h"

#include <cstdio>

namespace {

std::string UsbId(const PortFacts &facts) {
    // If just one id is known the colon stays, so the missing half is visible as such.
    if (facts.vendorId.empty() && facts.productId.empty())
        return std::string();
    return facts.vendorId + ":" + facts.productId;
}

void Join(std::string *text, const std::string &part) {
    // Skipping empty parts lets callers pass unknown facts without leaving stray commas.
    if (part.empty())
        return;
    if (!text->empty())
        *text += ", ";
    *text += part;
}

// Manufacturer and product, without saying the maker twice.
std::string Details(const PortFacts &facts) {
    // If the product begins with the maker's name, it replaces the maker: "Maker" and "Maker
    // Cable" give "Maker Cable", while "Maker" and "Cable" give "Maker, Cable".
    std::string text = facts.manufacturer;
    if (!facts.product.empty() &&
        (facts.manufacturer.empty() ||
         facts.product.compare(0, facts.manufacturer.size(), facts.manufacturer) != 0))
        Join(&text, facts.product);
    else if (!facts.product.empty())
        text = facts.product;
    if (!facts.serial.empty())
        Join(&text, "serial " + facts.serial);
    if (!facts.driver.empty())
        Join(&text, "driver " + facts.driver);
    Join(&text, facts.description);
    return text;
}

std::string StateText(const PortEntry &entry) {
    return PortStateName(entry.state);
}

std::string Pad(const std::string &text, size_t width) {
    // Longer text is returned whole, never cut.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string ProbeSummary(const ProbeReport &probe) {
    std::string text = ProbeResultName(probe.result);
    if (probe.result != NOT_PROBED && probe.result != PROBED_BUSY)
        text += " in " + std::to_string(probe.ms) + " ms";
    if (!probe.detail.empty())
        text += ": " + probe.detail;
    // A port that was not probed or was found busy gets neither a time nor this warning, since its
    // settings were not touched.
    if (probe.result != NOT_PROBED && probe.result != PROBED_BUSY && !probe.restored)
        text += " (line settings NOT restored)";
    return text;
}

} // namespace

std::string FormatTable(const std::vector<PortEntry> &entries, bool probed) {
    const char *HEADINGS[] = {"PORT", "DEVICE", "STATE", "USB ID", "DETAILS"};
    std::vector<std::vector<std::string>> rows;
    for (const PortEntry &entry : entries)
        rows.push_back({RouteList(entry), entry.facts.device, StateText(entry), UsbId(entry.facts),
                        Details(entry.facts)});
    // Only the first four columns are measured; DETAILS comes last and runs free. Starting from
    // the heading's length keeps a heading from being wider than its column.
    size_t widths[4] = {};
    for (size_t column = 0; column < 4; ++column) {
        widths[column] = std::string(HEADINGS[column]).size();
        for (const std::vector<std::string> &row : rows)
            widths[column] = std::max(widths[column], row[column].size());
    }
    // The column's width plus the two-blank gap puts the extra lines of an entry right under
    // DEVICE.
    std::string indent(widths[0] + 2, ' ');
    std::string text;
    auto line = [&](const std::vector<std::string> &cells) {
        std::string out;
        for (size_t column = 0; column < 4; ++column)
            out += Pad(cells[column], widths[column] + 2);
        out += cells[4];
        // Padding would otherwise leave trailing blanks on rows whose last cells are empty.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        text += out + "\n";
    };
    line({HEADINGS[0], HEADINGS[1], HEADINGS[2], HEADINGS[3], HEADINGS[4]});
    for (size_t i = 0; i < entries.size(); ++i) {
        const PortEntry &entry = entries[i];
        line(rows[i]);
        if (!entry.facts.byId.empty())
            text += indent + "by-id: " + entry.facts.byId + "\n";
        // The detail of a free port is left out here, though the JSON output carries it in
        // state_detail.
        if (!entry.stateDetail.empty() && entry.state != PORT_FREE)
            text += indent + entry.stateDetail + "\n";
        if (!entry.note.empty())
            text += indent + "note: " + entry.note + "\n";
        // With probing on, some entries may still have been passed over; they get no probe line.
        if (probed && entry.probe.result != NOT_PROBED) {
            text += indent + "probe: COM" + std::to_string(entry.probe.port) + " " +
                    ProbeSummary(entry.probe) + "\n";
            for (const std::string &said : entry.probe.lines)
                text += indent + "  < " + said + "\n";
        }
    }
    if (entries.empty())
        text += "(no serial ports found)\n";
    return text;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char ch : text) {
        // Without the cast a byte above 0x7f could be negative where char is signed, and %04x
        // would print it as eight digits.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            // Six characters and the NUL need 7 bytes, so 8 are enough.
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

namespace {

// The name is written unescaped and so must be a plain literal; last drops the separator, as JSON
// allows no trailing comma.
void Field(std::string *out, const char *name, const std::string &value, bool last = false) {
    *out += std::string("\"") + name + "\": " + JsonString(value) + (last ? "" : ", ");
}

std::string JsonRoutes(const PortEntry &entry) {
    std::string out = "[";
    for (size_t i = 0; i < entry.routes.size(); ++i) {
        const ComRoute &route = entry.routes[i];
        // Every route is listed, including numbers above the limit, and openable tells a script
        // which ones the library can open by name.
        out += std::string(i ? ", " : "") + "{\"com\": " + std::to_string(route.number) +
               ", \"source\": " + JsonString(route.source) +
               ", \"openable\": " + (route.number <= PORTS_HIGHEST_OPENABLE ? "true" : "false") +
               "}";
    }
    return out + "]";
}

std::string JsonProbe(const ProbeReport &probe) {
    std::string out = "{\"com\": " + std::to_string(probe.port) + ", ";
    Field(&out, "result", ProbeResultName(probe.result));
    Field(&out, "detail", probe.detail);
    out += "\"ms\": " + std::to_string(probe.ms) +
           ", \"restored\": " + (probe.restored ? "true" : "false") + ", \"lines\": [";
    for (size_t i = 0; i < probe.lines.size(); ++i)
        out += (i ? ", " : "") + JsonString(probe.lines[i]);
    return out + "]}";
}

} // namespace

std::string FormatJson(const std::vector<PortEntry> &entries, bool probed) {
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const PortEntry &entry = entries[i];
        const PortFacts &facts = entry.facts;
        // The separator goes before each entry, so nothing has to be trimmed after the last one.
        out += i ? ",\n " : "\n ";
        out += "{\"routes\": " + JsonRoutes(entry) + ", ";
        Field(&out, "device", facts.device);
        Field(&out, "by_id", facts.byId);
        Field(&out, "kernel_name", facts.kernelName);
        Field(&out, "vendor_id", facts.vendorId);
        Field(&out, "product_id", facts.productId);
        Field(&out, "manufacturer", facts.manufacturer);
        Field(&out, "product", facts.product);
        Field(&out, "serial", facts.serial);
        Field(&out, "driver", facts.driver);
        Field(&out, "description", facts.description);
        Field(&out, "state", PortStateName(entry.state));
        Field(&out, "state_detail", entry.stateDetail);
        // The note closes the object exactly when no probe follows. This condition is the reverse
        // of the next one, and the two must change together or the commas go wrong.
        Field(&out, "note", entry.note, !probed || entry.probe.result == NOT_PROBED);
        if (probed && entry.probe.result != NOT_PROBED)
            out += "\"probe\": " + JsonProbe(entry.probe);
        out += "}";
    }
    // No entries give "[]" on one line, still a valid array.
    return out + (entries.empty() ? "]\n" : "\n]\n");
}

// Stable names for the ports that have one: the number a mapping already
// gives it, else the first number nothing else uses.
std::string FormatExport(const std::vector<PortEntry> &entries) {
    std::string out;
    std::vector<unsigned> taken;
    for (const PortEntry &entry : entries) {
        if (entry.facts.byId.empty())
            continue;
        // Any openable route will do, a default one included, and the lowest is used.
        const ComRoute *route = OpenableRoute(entry);
        int number = route != nullptr ? int(route->number) : FreeComNumber(entries, taken);
        std::string what = Details(entry.facts);
        // Written as a comment, so the output can still be read as environment lines.
        if (number < 0) {
            out += "# no free COM number left for " + entry.facts.byId + "\n";
            continue;
        }
        // The entries themselves are not changed, so without this the next port lacking a number
        // would be offered the same one.
        taken.push_back(unsigned(number));
        out += "# " + entry.facts.device + (what.empty() ? "" : ": " + what) + "\n";
        out += "TAVRELCOM_COM" + std::to_string(number) + "=" + entry.facts.byId + "\n";
    }
    return out;
}

// Two lower-case digits for each byte, high half first, so 0x1b becomes "1b". Saved settings may
// hold any byte, and in this form they cannot break the line protocol.
std::string HexEncode(const std::string &bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case digits are refused too, as HexEncode does not produce them.
    return -1;
}

} // namespace

bool HexDecode(const std::string &text, std::string *bytes) {
    // An even length also guarantees that text[i + 1] exists in the loop. This failure leaves
    // *bytes as it was, while a bad digit later on leaves the part decoded so far, so callers must
    // heed the result.
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        *bytes += char(high * 16 + low);
    }
    return true;
}

// Lines of no known kind are skipped, and what the output does not mention keeps the value the
// caller put in. A child that ends early therefore still yields the facts it had printed.
void ParseProbeOutput(const std::string &output, ProbeReport *report, std::string *savedHex) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without its newline is still read; start then passes the end and the loop
        // stops.
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') // a Windows child's text mode
            line.pop_back();
        // compare takes at most what the line has, so a line shorter than the prefix simply does
        // not match.
        if (line.compare(0, 6, "saved ") == 0) {
            *savedHex = line.substr(6);
        } else if (line.compare(0, 5, "line ") == 0) {
            // The text is kept as it came, leading blanks included, and an empty reply line stays
            // as an empty string.
            report->lines.push_back(line.substr(5));
        } else if (line == "restored") {
            report->restored = true;
        } else if (line.compare(0, 7, "result ") == 0) {
            std::string rest = line.substr(7);
            size_t space = rest.find(' ');
            // "result rejected wrong name" gives the name "rejected" and the detail "wrong name".
            // Without a space, substr up to npos takes all of it as the name and the detail is
            // empty.
            report->result = ProbeResultFromName(rest.substr(0, space));
            report->detail = space == std::string::npos ? std::string() : rest.substr(space + 1);
        }
    }
}
