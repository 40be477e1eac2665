// The Windows listing: the registry's SERIALCOMM map names every port with
// its COM number, QueryDosDeviceA what each name leads to, and SetupAPI what
// is known of the hardware. Every property is read defensively: one that is
// missing leaves its field empty.
#include "../ports_platform.h"
#include "ports_device.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Size of the text buffers in this file. A call whose text does not fit fails, and its result then
// counts as missing.
const size_t TEXT_CAPACITY = 1024;

// The device setup class "Ports (COM & LPT)".
const GUID PORTS_CLASS = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// n for "COMn" (any case), -1 for anything else.
int ComNumberOf(const char *name) {
    // name[3] is read only once three characters have matched; "COM" with no digits is refused.
    if (_strnicmp(name, "COM", 3) != 0 || name[3] == '\0')
        return -1;
    int number = 0;
    for (const char *c = name + 3; *c != '\0'; ++c) {
        // The size test runs before each digit is added, so a long run of digits is refused before
        // the int could overflow. For "COM9999", number is already 999 at the fourth digit, so the
        // answer is -1.
        if (*c < '0' || *c > '9' || number > 255)
            return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

std::string ErrorText(DWORD code) {
    char text[TEXT_CAPACITY] = "";
    // No arguments are passed for inserts such as %1, so they are left in the text as they stand.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which would split the one-line detail
    // they are put into. If nothing is left, the code itself is shown, as in "error 5".
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.'))
        text[--n] = '\0';
    return n > 0 ? std::string(text) : "error " + std::to_string(code);
}

// QueryDosDeviceA may return several strings, the current mapping first, and the conversion stops
// at the first null. An undefined name gives an empty string.
std::string DosTarget(const std::string &name) {
    char target[TEXT_CAPACITY];
    DWORD n = QueryDosDeviceA(name.c_str(), target, sizeof target);
    return n > 0 ? std::string(target) : std::string();
}

// What the three readers gather on one COM number. route.source names the first reader that found
// it; while it is empty, no reader has filled in the route.
struct Known {
    ComRoute route;
    PortFacts facts;
};

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: value name the device, data "COMn".
void ReadSerialComm(std::map<unsigned, Known> *ports) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char name[TEXT_CAPACITY], data[TEXT_CAPACITY];
        // RegEnumValueA overwrites both sizes, so they are set again for each value. One byte of
        // data is held back for the null added below, since registry strings need not be stored
        // with one.
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                    reinterpret_cast<BYTE *>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize] = '\0';
        int number = ComNumberOf(data);
        if (number < 0)
            continue;
        Known &known = (*ports)[unsigned(number)];
        known.route = ComRoute{unsigned(number), "SERIALCOMM"};
        known.facts.device = name;
    }
    RegCloseKey(key);
}

// DOS device names the registry did not list (a link made by hand).
void ReadDosDevices(std::map<unsigned, Known> *ports) {
    std::vector<char> names(65536);
    DWORD n = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    // The names lie one after another, each with its own null, and an empty name ends the list.
    // Each step passes a name and its null: "COM3" at 0 puts the next name at 5.
    for (DWORD at = 0; at < n && names[at] != '\0'; at += DWORD(strlen(&names[at])) + 1) {
        int number = ComNumberOf(&names[at]);
        if (number < 0 || ports->count(unsigned(number)) != 0)
            continue;
        Known &known = (*ports)[unsigned(number)];
        known.route = ComRoute{unsigned(number), "DOS device"};
        known.facts.device = DosTarget(&names[at]);
    }
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property) {
    char value[TEXT_CAPACITY] = "";
    DWORD type = 0;
    // One byte is kept out of the size passed, so the value stays terminated even if the stored
    // text has no null.
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, &type,
                                           reinterpret_cast<BYTE *>(value), sizeof value - 1,
                                           nullptr))
        return std::string();
    value[sizeof value - 1] = '\0';
    return value; // of a REG_MULTI_SZ, the first string
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA *device) {
    // The COM name is kept in the device's hardware key, not among the properties that Property
    // reads. A failed open gives INVALID_HANDLE_VALUE here, not null.
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::string();
    char name[TEXT_CAPACITY] = "";
    DWORD size = sizeof name - 1, type = 0;
    LONG status =
        RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    name[size] = '\0';
    return name;
}

// Four hex digits after "VID_" or "PID_" in a hardware or instance id.
std::string IdAfter(const std::string &id, const char *tag) {
    // The fixed 4 relies on both tags being four characters long. "USB\VID_0403&PID_6001" with
    // "VID_" gives "0403"; an id that ends before four more characters gives an empty string.
    size_t at = id.find(tag);
    if (at == std::string::npos || at + 4 + 4 > id.size())
        return std::string();
    std::string digits = id.substr(at + 4, 4);
    for (char &c : digits)
        c = char(tolower(static_cast<unsigned char>(c)));
    return digits;
}

// USB\VID_0403&PID_6001\A1B2C3: the last part is the device's serial number
// unless Windows made it up (then it holds '&').
std::string SerialFromInstance(const std::string &instance) {
    // Ids from other enumerators give no serial number. The test also ensures that rfind below
    // finds a backslash. "USB\VID_0403&PID_6001\5&2C1A&0&1" gives an empty string because of the
    // '&' in its last part.
    if (instance.compare(0, 4, "USB\\") != 0)
        return std::string();
    size_t slash = instance.rfind('\\');
    std::string last = instance.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

// Adds the hardware facts of the devices now present. It has to run after the other two readers,
// because it sets the route and the device only where they are still empty.
void ReadSetupApi(std::map<unsigned, Known> *ports) {
    HDEVINFO set = SetupDiGetClassDevsA(&PORTS_CLASS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device;
    // SetupAPI checks this size, and the enumeration fails if it is not set beforehand.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        // The class holds printer ports too; a name such as "LPT1" gives -1 and is passed over.
        int number = ComNumberOf(PortNameOf(set, &device).c_str());
        if (number < 0)
            continue;
        Known &known = (*ports)[unsigned(number)];
        if (known.route.source.empty())
            known.route = ComRoute{unsigned(number), "SetupAPI"};
        PortFacts &facts = known.facts;
        std::string hardware = Property(set, &device, SPDRP_HARDWAREID);
        facts.vendorId = IdAfter(hardware, "VID_");
        facts.productId = IdAfter(hardware, "PID_");
        facts.manufacturer = Property(set, &device, SPDRP_MFG);
        facts.product = Property(set, &device, SPDRP_DEVICEDESC);
        facts.driver = Property(set, &device, SPDRP_SERVICE);
        facts.description = Property(set, &device, SPDRP_FRIENDLYNAME);
        char instance[TEXT_CAPACITY] = "";
        if (SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr))
            facts.serial = SerialFromInstance(instance);
        if (facts.device.empty())
            facts.device = Property(set, &device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

// Finds the state by really opening the port, so the port is held for a moment. The entry must
// already have a route, since front() of an empty vector is undefined. For a free port, detail is
// left untouched.
PortState CheckPortState(const PortEntry &entry, std::string *detail) {
    unsigned number = entry.routes.front().number;
    DWORD error = 0;
    PortState state = OpenDevice(number, &error);
    if (state != PORT_FREE)
        *detail = ComDeviceName(number) + ": " + ErrorText(error);
    return state;
}

// A negative freeNumber means there is no particular number to suggest, so the advice names a
// range instead.
std::string RenumberAdvice(const PortEntry &, int freeNumber) {
    std::string number = freeNumber >= 0 ? "COM" + std::to_string(freeNumber) : "COM1 to COM9";
    return "renumber it in Device Manager: Ports (COM & LPT), the port's Properties, Port "
           "Settings, Advanced, COM Port Number: " +
           number;
}

std::vector<PortEntry> ListPorts(const PortsOptions &) {
    // Keyed by COM number, so that the readers' facts about one port meet in one record and the
    // entries come out in ascending order.
    std::map<unsigned, Known> ports;
    ReadSerialComm(&ports);
    ReadDosDevices(&ports);
    ReadSetupApi(&ports);
    std::vector<PortEntry> entries;
    for (auto &numbered : ports) {
        PortEntry entry;
        entry.routes.push_back(numbered.second.route);
        entry.facts = numbered.second.facts;
        std::string target = DosTarget("COM" + std::to_string(numbered.first));
        // The mapping is mentioned only where it differs from the device already found. A
        // description "X" then becomes "X, maps to " and the target; an empty one gets no comma.
        if (!target.empty() && target != entry.facts.device)
            entry.facts.description +=
                (entry.facts.description.empty() ? "" : ", ") + std::string("maps to ") + target;
        entry.state = CheckPortState(entry, &entry.stateDetail);
        entries.push_back(entry);
    }
    AddNotes(&entries);
    return entries;
}
