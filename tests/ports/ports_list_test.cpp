// The listing from a fake sysfs tree: what each kind of port shows, how the
// TAVRELCOM_COM<n> variables and the ttyS default give the COM numbers, and
// the three outputs.
#include "fake_sysfs.h"
#include "option_args.h"
#include "ports.h"
#include "posix/ports_sysfs.h"

#include <gtest/gtest.h>

namespace {

// Runs the port listing against a temporary sysfs tree and an environment made up by each test.
// ReadSysfsPorts collects the facts, ReadEnvMappings the COM variables, MergePorts joins the two
// and AddNotes completes the entries, which the tests inspect directly or through the table, JSON
// and export formatters. The fixture builds a new tree for each test and removes it afterwards, so
// tests share no state. The PortsText tests cover the text helpers and parsers without the
// fixture.
class PortsList : public testing::Test {
  protected:
    void SetUp() override {
        // If this fails, the test body is skipped but TearDown still runs; the root is then empty,
        // lacks the expected prefix, and RemoveFakeSysfs deletes nothing.
        ASSERT_TRUE(MakeFakeSysfs(&tree));
        FakeMachine(tree);
    }
    void TearDown() override { RemoveFakeSysfs(&tree); }

    // The listing with these variables as the whole environment.
    std::vector<PortEntry> List(std::vector<std::string> variables) {
        // Built like environ: writable char pointers closed by a null pointer. They point into
        // variables, which is taken by value and must stay unchanged until ReadEnvMappings has
        // returned.
        std::vector<char *> env;
        for (std::string &variable : variables)
            env.push_back(&variable[0]);
        env.push_back(nullptr);
        std::vector<PortEntry> entries =
            MergePorts(ReadSysfsPorts(tree.root), ReadEnvMappings(env.data(), tree.root));
        // Comes after the merge because a note suggests the first free COM number, which is known
        // only when the variables and defaults are joined.
        AddNotes(&entries);
        return entries;
    }

    FakeSysfs tree;
};

// The result points into entries, so it is valid only while that vector lives unchanged; null
// means that the device is not listed.
const PortEntry *Find(const std::vector<PortEntry> &entries, const std::string &device) {
    for (const PortEntry &entry : entries)
        if (entry.facts.device == device)
            return &entry;
    return nullptr;
}

// An empty string is a real expectation: the field must be empty, not merely ignored.
struct Expected {
    const char *kernelName;
    const char *vendorId, *productId, *manufacturer, *product, *serial, *driver, *description;
    const char *byId;
};

// FakeMachine makes seven ttys, and these are the five that count as ports; ttyS1 and tty1 are
// left out. For ttyS0 the driver is "serial" from the PNP device, not the "port" driver of the
// serial core's device below it.
const Expected MACHINE[] = {
    {"ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3", "ftdi_sio", "",
     FAKE_ADAPTER_BY_ID},
    {"ttyS0", "", "", "", "", "", "serial", "", ""},
    {"rfcomm0", "", "", "", "", "", "", "Bluetooth 00:1a:7d:da:71:13 channel 1", ""},
    {"ttyACM0", "2341", "", "", "", "", "", "", ""},
    {"ttyUSB7", "", "", "", "", "", "", "", ""},
};

TEST_F(PortsList, EachKindOfPortShowsWhatSysfsKnowsAndNothingElse) {
    std::vector<PortFacts> ports = ReadSysfsPorts(tree.root);
    // Together with finding each of the five different names below, the equal count proves that no
    // extra port is listed.
    ASSERT_EQ(ports.size(), sizeof MACHINE / sizeof MACHINE[0]);
    for (const Expected &want : MACHINE) {
        SCOPED_TRACE(want.kernelName);
        // Looked up by name, so this test does not depend on the order in which ports are
        // returned.
        const PortFacts *got = nullptr;
        for (const PortFacts &facts : ports)
            if (facts.kernelName == want.kernelName)
                got = &facts;
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->device, std::string("/dev/") + want.kernelName);
        EXPECT_EQ(got->vendorId, want.vendorId);
        EXPECT_EQ(got->productId, want.productId);
        EXPECT_EQ(got->manufacturer, want.manufacturer);
        EXPECT_EQ(got->product, want.product);
        EXPECT_EQ(got->serial, want.serial);
        EXPECT_EQ(got->driver, want.driver);
        EXPECT_EQ(got->description, want.description);
        EXPECT_EQ(got->byId, want.byId);
    }
}

// ttyS1 has a device but a type of 0, and tty1 has no device link at all, so two separate rules
// are exercised.
TEST_F(PortsList, NoUartAndVirtualConsolesAreNotPorts) {
    for (const PortFacts &facts : ReadSysfsPorts(tree.root)) {
        EXPECT_NE(facts.kernelName, "ttyS1");
        EXPECT_NE(facts.kernelName, "tty1");
    }
}

TEST_F(PortsList, AMissingTreeListsNothing) {
    EXPECT_TRUE(ReadSysfsPorts(tree.root + "/nowhere").empty());
}

TEST_F(PortsList, ComNumbersComeFromTheVariablesAndTheTtySDefault) {
    // COM3 and COM5 reach the same adapter, one through the by-id link and one directly, so they
    // must end in one entry. /dev/pts/42 is not in the tree yet gets an entry of its own. OTHER
    // lacks the prefix and COMX has no number, so both are ignored.
    std::vector<PortEntry> entries =
        List({std::string("TAVRELCOM_COM3=") + FAKE_ADAPTER_BY_ID, "TAVRELCOM_COM5=/dev/ttyUSB0",
              "TAVRELCOM_COM7=/dev/pts/42", "TAVRELCOM_COM12=/dev/ttyACM0", "OTHER=/dev/ttyS0",
              "TAVRELCOM_COMX=/dev/rfcomm0"});
    struct Route {
        const char *device;
        const char *routes;
        const char *firstSource;
    };
    // In the expected order of the listing. A null firstSource marks a port without a number, for
    // which no source is checked.
    const Route ROUTES[] = {
        {"/dev/ttyS0", "COM1", "default"},
        {"/dev/ttyUSB0", "COM3,COM5", "TAVRELCOM_COM3"},
        {"/dev/pts/42", "COM7", "TAVRELCOM_COM7"},
        {"/dev/ttyACM0", "COM12", "TAVRELCOM_COM12"},
        {"/dev/rfcomm0", "-", nullptr},
        {"/dev/ttyUSB7", "-", nullptr},
    };
    // Five ports from sysfs plus /dev/pts/42 make six. Stopping here on a mismatch keeps the index
    // into ROUTES within its bounds.
    ASSERT_EQ(entries.size(), sizeof ROUTES / sizeof ROUTES[0]);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(ROUTES[i].device);
        // Ordered by the lowest number, those without one last.
        EXPECT_EQ(entries[i].facts.device, ROUTES[i].device);
        EXPECT_EQ(RouteList(entries[i]), ROUTES[i].routes);
        if (ROUTES[i].firstSource != nullptr) {
            ASSERT_FALSE(entries[i].routes.empty());
            EXPECT_EQ(entries[i].routes[0].source, ROUTES[i].firstSource);
        }
    }
}

TEST_F(PortsList, AVariableTakesTheNumberFromTheTtySDefault) {
    // COM1 would be ttyS0's by default. The variable takes it, and the port gets no substitute
    // number, so its route list is "-".
    std::vector<PortEntry> entries = List({"TAVRELCOM_COM1=/dev/pts/9"});
    const PortEntry *onBoard = Find(entries, "/dev/ttyS0");
    const PortEntry *pty = Find(entries, "/dev/pts/9");
    ASSERT_NE(onBoard, nullptr);
    ASSERT_NE(pty, nullptr);
    EXPECT_EQ(RouteList(*onBoard), "-");
    EXPECT_EQ(RouteList(*pty), "COM1");
}

// A number above 9 reaches its port (TavrelCOMOpenDevice takes COM0 to
// COM255): only a port no number reaches gets a note.
TEST_F(PortsList, OnlyPortsNoNumberReachesGetANote) {
    std::vector<PortEntry> entries =
        List({"TAVRELCOM_COM12=/dev/ttyACM0", "TAVRELCOM_COM2=/dev/pts/1",
              std::string("TAVRELCOM_COM15=") + FAKE_ADAPTER_BY_ID, "TAVRELCOM_COM4=/dev/ttyUSB0"});
    const PortEntry *modem = Find(entries, "/dev/ttyACM0");
    const PortEntry *adapter = Find(entries, "/dev/ttyUSB0");
    const PortEntry *bluetooth = Find(entries, "/dev/rfcomm0");
    const PortEntry *onBoard = Find(entries, "/dev/ttyS0");
    // Stops before the pointers are used if one of the devices is not listed.
    ASSERT_TRUE(modem && adapter && bluetooth && onBoard);
    // Taken: COM1 (ttyS0's default), COM2, COM4, COM12, COM15; the first free is COM3.
    EXPECT_EQ(modem->note, "");
    EXPECT_EQ(bluetooth->note, "no COM number reaches this port; open it by its path, or give "
                               "it a number: TAVRELCOM_COM3=/dev/rfcomm0");
    EXPECT_EQ(adapter->note, "");
    EXPECT_EQ(onBoard->note, "");
    ASSERT_FALSE(modem->routes.empty());
    EXPECT_EQ(modem->routes.front().number, 12u);
    // Compares addresses: OpenableRoute returns a pointer to the route inside the entry, not to a
    // copy.
    EXPECT_EQ(OpenableRoute(*modem), &modem->routes.front());
}

// Only the USB adapter has a by-id link, so it alone is exported, with a comment line above its
// variable. A number it already has is kept; otherwise it gets the lowest free one.
TEST_F(PortsList, ExportNamesTheStablePathUnderItsNumberOrAFreeOne) {
    EXPECT_EQ(FormatExport(List({std::string("TAVRELCOM_COM6=") + FAKE_ADAPTER_BY_ID})),
              "# /dev/ttyUSB0: FTDI, FT232R USB UART, serial A1B2C3, driver ftdi_sio\n" +
                  std::string("TAVRELCOM_COM6=") + FAKE_ADAPTER_BY_ID + "\n");
    // Unmapped: COM1 is ttyS0's, so COM2.
    EXPECT_EQ(FormatExport(List({})),
              "# /dev/ttyUSB0: FTDI, FT232R USB UART, serial A1B2C3, driver ftdi_sio\n" +
                  std::string("TAVRELCOM_COM2=") + FAKE_ADAPTER_BY_ID + "\n");
}

TEST_F(PortsList, TheTableKeepsItsColumnsAligned) {
    std::string table = FormatTable(List({"TAVRELCOM_COM12=/dev/ttyACM0"}), false);
    std::vector<std::string> lines;
    // Cuts the table at each newline; text after the last newline would not be counted as a line.
    for (size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(table.substr(start, end - start));
    ASSERT_GE(lines.size(), 2u);
    // The header sets the column positions, and each row must have its path and state at exactly
    // these offsets.
    size_t device = lines[0].find("DEVICE"), state = lines[0].find("STATE");
    int rows = 0;
    for (const std::string &line : lines) {
        if (line.compare(0, 3, "COM") != 0 && line.compare(0, 1, "-") != 0)
            continue; // a continuation line (by-id, note)
        ++rows;
        EXPECT_EQ(line.find("/dev/"), device) << line;
        EXPECT_EQ(line.compare(state, 9, "unchecked"), 0) << line;
    }
    // The variable names ttyACM0, which sysfs already lists, so it adds no row to the five ports.
    EXPECT_EQ(rows, 5);
    EXPECT_NE(table.find("by-id: " + std::string(FAKE_ADAPTER_BY_ID)), std::string::npos);
    EXPECT_NE(table.find("0403:6001"), std::string::npos);
}

TEST_F(PortsList, JsonCarriesEveryField) {
    std::string json = FormatJson(List({"TAVRELCOM_COM3=/dev/ttyUSB0"}), false);
    // Looks for fragments instead of comparing the whole text, so the order of the ports is free,
    // but spacing and key names within a fragment are fixed.
    for (const char *part :
         {"\"routes\": [{\"com\": 3, \"source\": \"TAVRELCOM_COM3\", \"openable\": true}]",
          "\"device\": \"/dev/ttyUSB0\"", "\"vendor_id\": \"0403\"", "\"product_id\": \"6001\"",
          "\"manufacturer\": \"FTDI\"", "\"serial\": \"A1B2C3\"", "\"driver\": \"ftdi_sio\"",
          "\"description\": \"Bluetooth 00:1a:7d:da:71:13 channel 1\""})
        EXPECT_NE(json.find(part), std::string::npos) << part;
    EXPECT_EQ(json.front(), '[');
    EXPECT_EQ(json.substr(json.size() - 2), "]\n");
}

TEST(PortsText, JsonStringsEscapeWhatJsonForbids) {
    const std::pair<const char *, const char *> CASES[] = {
        {"plain", "\"plain\""},       {"a\"b", "\"a\\\"b\""},
        {"C:\\dev", "\"C:\\\\dev\""}, {"tab\there", "\"tab\\u0009here\""},
        {"\x7f", "\"\\u007f\""},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(JsonString(c.first), c.second) << c.first;
}

// The COM number is the ttyS number plus one, so ttyS0 gives 1 and ttyS31 gives 32. Zero means no
// default: another prefix, no digits, or anything after the digits.
TEST(PortsText, DefaultNumbersFollowTheTtySRule) {
    const std::pair<const char *, unsigned> CASES[] = {
        {"ttyS0", 1},   {"ttyS8", 9}, {"ttyS9", 10}, {"ttyS31", 32}, {"ttyS", 0},
        {"ttyUSB0", 0}, {"ttySx", 0}, {"ttyS1a", 0}, {"rfcomm0", 0},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(DefaultComNumber(c.first), c.second) << c.first;
}

TEST(PortsText, LinksAreFollowedInsideTheRoot) {
    FakeSysfs tree;
    ASSERT_TRUE(MakeFakeSysfs(&tree));
    FakeLink(tree, "/dev/serial/by-id/a", "../../ttyUSB3");
    // FakeLink stores an absolute target as a relative one, here "serial/by-id/a", so the link
    // stays inside the tree. Resolving /dev/modem then takes two hops: to the by-id link, and from
    // its directory up two levels to /dev/ttyUSB3.
    FakeLink(tree, "/dev/modem", "/dev/serial/by-id/a");
    EXPECT_EQ(ResolveDevicePath(tree.root, "/dev/modem"), "/dev/ttyUSB3");
    // Neither this path nor the next exists in the tree: dots are still worked out, so "serial/.."
    // cancels itself, and a path without links comes back as it was.
    EXPECT_EQ(ResolveDevicePath(tree.root, "/dev/./serial/../ttyS4"), "/dev/ttyS4");
    EXPECT_EQ(ResolveDevicePath(tree.root, "/dev/pts/3"), "/dev/pts/3");
    FakeLink(tree, "/dev/loop", "/dev/loop"); // a link to itself ends after a bound
    EXPECT_EQ(ResolveDevicePath(tree.root, "/dev/loop"), "/dev/loop");
    RemoveFakeSysfs(&tree);
}

TEST(PortsText, HexCarriesAnyBytes) {
    // The length of 5 is needed because the first byte is zero; without it the string would end
    // there and be empty.
    std::string bytes("\x00\x01\x7f\x80\xff", 5), back;
    ASSERT_TRUE(HexDecode(HexEncode(bytes), &back));
    EXPECT_EQ(back, bytes);
    // An odd number of digits is refused, and so are characters that are not hex.
    EXPECT_FALSE(HexDecode("abc", &back));
    EXPECT_FALSE(HexDecode("zz", &back));
}

TEST(PortsText, ProbeOutputIsReadLineByLine) {
    ProbeReport report;
    std::string saved;
    // The first word of each line selects where the rest goes. The carriage return after "0a0b"
    // must not end up in saved, "line " is removed from the reply lines, and the result line is
    // split into the outcome and the detail "2 line(s)".
    ParseProbeOutput("saved 0a0b\r\nline VER SIM 1.0.0\nline VER END 0\nrestored\n"
                     "result answered 2 line(s)\n",
                     &report, &saved);
    EXPECT_EQ(saved, "0a0b");
    EXPECT_EQ(report.lines, (std::vector<std::string>{"VER SIM 1.0.0", "VER END 0"}));
    EXPECT_TRUE(report.restored);
    EXPECT_EQ(report.result, PROBED_ANSWERED);
    EXPECT_EQ(report.detail, "2 line(s)");
}

// hasName keeps a bare --probe apart from one with a name. The fields after result count only when
// result is PORTS_ARGS_OK.
struct ArgsCase {
    std::vector<const char *> args;
    PortsArgsResult result;
    bool probe, hasName;
    const char *name;
    unsigned timeoutMs;
};

TEST(PortsText, Arguments) {
    // The timeout is given in seconds and kept in milliseconds, so 3 becomes 3000, and without the
    // option it is 15000. A name may follow --probe as its own word, but a word like --json is
    // read as the next option. COM256 is one above the highest number.
    const ArgsCase CASES[] = {
        {{}, PORTS_ARGS_OK, false, false, "", 15000},
        {{"--probe"}, PORTS_ARGS_OK, true, false, "", 15000},
        {{"--probe", "SIM"}, PORTS_ARGS_OK, true, true, "SIM", 15000},
        {{"--probe=SIM", "--timeout", "3"}, PORTS_ARGS_OK, true, true, "SIM", 3000},
        {{"--probe", "--json"}, PORTS_ARGS_OK, true, false, "", 15000},
        {{"--timeout", "0"}, PORTS_ARGS_BAD, false, false, "", 15000},
        {{"--timeout"}, PORTS_ARGS_BAD, false, false, "", 15000},
        {{"--export", "--json"}, PORTS_ARGS_BAD, false, false, "", 15000},
        {{"--json=1"}, PORTS_ARGS_BAD, false, false, "", 15000},
        {{"--port", "COM256"}, PORTS_ARGS_BAD, false, false, "", 15000},
        {{"stray"}, PORTS_ARGS_BAD, false, false, "", 15000},
        {{"--help"}, PORTS_ARGS_HELP, false, false, "", 15000},
    };
    for (const ArgsCase &c : CASES) {
        // The first element stands for the program name. No null pointer closes the list, so the
        // count passed along is its only bound.
        std::vector<char *> argv = {const_cast<char *>("tavrel-ports")};
        std::string shown;
        for (const char *arg : c.args) {
            argv.push_back(const_cast<char *>(arg));
            shown += std::string(arg) + " ";
        }
        PortsOptions options;
        std::string error;
        ASSERT_EQ(ParsePortsArgs(int(argv.size()), argv.data(), &options, &error), c.result)
            << shown;
        // After a refusal or a help request the options are not compared.
        if (c.result != PORTS_ARGS_OK)
            continue;
        EXPECT_EQ(options.probe, c.probe) << shown;
        EXPECT_EQ(options.hasName, c.hasName) << shown;
        EXPECT_EQ(options.name, c.name) << shown;
        EXPECT_EQ(options.timeoutMs, c.timeoutMs) << shown;
    }
}

// The one number parser both tools use: bounds inclusive, digits only,
// and no wrap-around on a long run of digits.
TEST(PortsText, DecimalNumbersStayWithinTheirBounds) {
    struct Case {
        const char *text;
        unsigned low, high;
        bool ok;
        unsigned value;
    };
    // The limits are tried on both sides: 9 passes and 10 fails for 0 to 9, while 0 fails when the
    // low bound is 1. Leading zeros are accepted, so "007" is 7. The value in a failing row is
    // never compared.
    const Case CASES[] = {
        {"0", 0, 9, true, 0},
        {"9", 0, 9, true, 9},
        {"10", 0, 9, false, 0},
        {"0", 1, 600, false, 0},
        {"600", 1, 600, true, 600},
        {"007", 0, 9, true, 7},
        {"4000000", 1, 4000000, true, 4000000},
        {"4000001", 1, 4000000, false, 0},
        {"4294967297", 0, 4000000, false, 0},     // 2^32 + 1 would wrap to 1
        {"18446744073709551617", 0, 9, false, 0}, // 2^64 + 1 would wrap to 1
        {"", 0, 9, false, 0},
        {"-1", 0, 9, false, 0},
        {"+1", 0, 9, false, 0},
        {"1 ", 0, 9, false, 0},
        {"0x5", 0, 255, false, 0},
    };
    for (const Case &c : CASES) {
        // A marker that no row expects as its result, so a parser that wrote to value before
        // refusing the text would be noticed.
        unsigned value = 12345;
        EXPECT_EQ(ParseDecimal(c.text, c.low, c.high, &value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << "'" << c.text << "'"; // untouched on failure
    }
}

} // namespace
