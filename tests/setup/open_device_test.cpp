// Opening by device name: the names refused untouched, the paths a tty is
// reached by, and the reason every failed open leaves for TavrelCOMOpenError.
#include "TavrelCOM.h"
#include "case_name.h"
#include "child_process.h"
#include "engine/port_list.h"
#include "pty_pair.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned BOUND_MS = 10000;

// A folder of its own for links, files and folders the cases name.
struct Scratch {
    std::string dir;
};

bool MakeScratch(Scratch *scratch) {
    char pattern[] = "/tmp/tavrelcom-open-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    scratch->dir = pattern;
    return true;
}

void RemoveScratch(const Scratch &scratch) {
    std::string command = "rm -rf '" + scratch.dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

std::string FileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The handle reaches the far end of the pty: the port is the one named.
void ExpectWriteArrives(void *handle, const PtyPair &pty) {
    ASSERT_EQ(TavrelCOMWrite(handle, "HELLO\r"), 1);
    EXPECT_EQ(ReadFarEnd(pty, 6, BOUND_MS), "HELLO\r");
}

struct BadName {
    const char *name;
    std::string device;
};

std::string Repeated(char c, size_t n) {
    return std::string(n, c);
}

// Every one of these would reach a device if it were taken: COM1 and COM12
// are mapped to a live pty while they run.
const BadName BAD_NAMES[] = {
    {"Empty", ""},
    {"Com256", "COM256"},
    {"ComMinusOne", "COM-1"},
    {"ComWithSuffix", "COM1x"},
    {"ComWithColon", "COM1:"},
    {"ComLeadingZero", "COM01"},
    {"ComWithoutNumber", "COM"},
    {"ComWithSpace", "COM 1"},
    {"ComTrailingSpace", "COM1 "},
    {"ComHuge", "COM99999999999999999999"},
    {"Nul", "NUL"},
    {"Lpt", "LPT1"},
    {"RelativePath", "dev/ttyS0"},
    {"DotPath", "./COM1"},
    {"Newline", "COM1\n"},
    {"Tab", "/dev/pts/0\t"},
    {"Escape", "/dev/\x1b[2Jtty"},
    {"Delete", "/dev/tty\x7f"},
    {"LongerThanTheSystemAllows", "/" + Repeated('a', PATH_MAX - 1)},
};

struct BadNameTest : ::testing::TestWithParam<BadName> {};

TEST_P(BadNameTest, RefusedWithInvalidNameAndNothingOpened) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(1, pty);
    MapPort(12, pty);
    const std::string &device = GetParam().device;
    EXPECT_EQ(TavrelCOMOpenDevice(device.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_NAME);
    EXPECT_EQ(TavrelCOMOpenDevice(device.c_str(), "SIM", nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_NAME);
    EXPECT_EQ(NewestPort(), nullptr);
    EXPECT_EQ(DrainFarEnd(pty, 50), ""); // no dialogue went to a device
    // The pty was not held: it opens at once.
    void *handle = TavrelCOMOpenDevice(pty.path.c_str(), nullptr, nullptr);
    EXPECT_NE(handle, nullptr);
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

INSTANTIATE_TEST_SUITE_P(Names, BadNameTest, ::testing::ValuesIn(BAD_NAMES), CaseName<BadName>);

TEST(OpenDevice, NullNameIsRefused) {
    EXPECT_EQ(TavrelCOMOpenDevice(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_NAME);
    EXPECT_EQ(TavrelCOMOpenDevice(nullptr, "SIM", "X"), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_NAME);
}

// A name with no NUL within the longest name the system takes is refused
// without being read any further (the sanitizer build sees an overrun).
TEST(OpenDevice, UnterminatedNameIsNotReadPastTheLimit) {
    std::vector<char> name(PATH_MAX, 'a');
    name[0] = '/';
    EXPECT_EQ(TavrelCOMOpenDevice(name.data(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_NAME);
}

struct GoodName {
    const char *name;
    std::string device; // "{pty}" and "{link}" stand for the pty and a link to it
};

const GoodName GOOD_NAMES[] = {
    {"PtyPath", "{pty}"},      {"ByIdStyleLink", "{link}"}, {"ComAboveNine", "COM12"},
    {"ComLowerCase", "com12"}, {"ComMixedCase", "cOm12"},   {"DeviceNamespace", "\\\\.\\COM12"},
    {"ComZero", "COM0"},       {"ComHighest", "COM255"},
};

std::string Expand(const std::string &device, const PtyPair &pty, const std::string &link) {
    if (device == "{pty}")
        return pty.path;
    if (device == "{link}")
        return link;
    return device;
}

struct GoodNameTest : ::testing::TestWithParam<GoodName> {};

TEST_P(GoodNameTest, OpensTheTtyNamed) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    Scratch scratch;
    ASSERT_TRUE(MakeScratch(&scratch));
    std::string byId = scratch.dir + "/by-id";
    ASSERT_EQ(mkdir(byId.c_str(), 0700), 0);
    std::string link = byId + "/usb-Tavrel_Meter_A1B2C3-if00-port0";
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    MapPort(0, pty);
    MapPort(12, pty);
    MapPort(255, pty);
    std::string device = Expand(GetParam().device, pty, link);
    void *handle = TavrelCOMOpenDevice(device.c_str(), nullptr, nullptr);
    ASSERT_NE(handle, nullptr) << device << ": error " << TavrelCOMOpenError();
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    ExpectWriteArrives(handle, pty);
    // Held exclusively, whichever name it was opened by.
    EXPECT_EQ(TavrelCOMOpenDevice(pty.path.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BUSY);
    TavrelCOMClose(handle);
    RemoveScratch(scratch);
    ClosePtyPair(&pty);
}

INSTANTIATE_TEST_SUITE_P(Names, GoodNameTest, ::testing::ValuesIn(GOOD_NAMES), CaseName<GoodName>);

// TavrelCOMOpen keeps to 0 to 9 even where the name would open.
// A tty another program left at rate 0 (hung up) is set up by the open like
// any other: rate 0 alone does not make a line "set elsewhere".
TEST(OpenDevice, TtyLeftAtRateZeroIsSetUp) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    cfsetospeed(&t, B0);
    cfsetispeed(&t, B0);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
    void *port = TavrelCOMOpenDevice(pty.path.c_str(), nullptr, nullptr);
    ASSERT_NE(port, nullptr) << TavrelCOMOpenError();
    EXPECT_EQ(TavrelCOMGetInfo(port, INFO_BAUD), 9600u);
    EXPECT_EQ(TavrelCOMSetParam(port, 19200, FLOW_NONE), 1);
    EXPECT_EQ(TavrelCOMGetInfo(port, INFO_BAUD), 19200u);
    TavrelCOMClose(port);
    ClosePtyPair(&pty);
}

TEST(OpenDevice, OpenByNumberKeepsItsRange) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(12, pty);
    EXPECT_EQ(TavrelCOMOpen(12, nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BAD_PORT);
    EXPECT_EQ(NewestPort(), nullptr);
    MapPort(9, pty);
    void *handle = TavrelCOMOpen(9, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    ExpectWriteArrives(handle, pty);
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

struct NotATty {
    const char *name;
    const char *path; // under the scratch folder unless absolute
    unsigned error;
};

const NotATty NOT_TTYS[] = {
    {"NullDevice", "/dev/null", OPEN_ERROR_NO_DEVICE},
    {"Directory", "folder", OPEN_ERROR_NO_DEVICE},
    {"RegularFile", "file", OPEN_ERROR_NO_DEVICE},
    {"LinkToRegularFile", "file-link", OPEN_ERROR_NO_DEVICE},
    {"Missing", "missing-tty", OPEN_ERROR_NO_DEVICE},
    {"DanglingLink", "dangling-link", OPEN_ERROR_NO_DEVICE},
    {"ThroughAFile", "file/tty", OPEN_ERROR_NO_PATH},
};

struct NotATtyTest : ::testing::TestWithParam<NotATty> {};

// Refused with the reason, the device left as it was: a file keeps its text.
TEST_P(NotATtyTest, RefusedWithItsReason) {
    Scratch scratch;
    ASSERT_TRUE(MakeScratch(&scratch));
    std::string file = scratch.dir + "/file";
    { std::ofstream(file) << "untouched\n"; }
    ASSERT_EQ(mkdir((scratch.dir + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink(file.c_str(), (scratch.dir + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink((scratch.dir + "/gone").c_str(), (scratch.dir + "/dangling-link").c_str()),
              0);
    const NotATty &c = GetParam();
    std::string path = c.path[0] == '/' ? c.path : scratch.dir + "/" + c.path;
    EXPECT_EQ(TavrelCOMOpenDevice(path.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), c.error);
    EXPECT_EQ(TavrelCOMOpenDevice(path.c_str(), "SIM", nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), c.error);
    EXPECT_EQ(NewestPort(), nullptr);
    EXPECT_EQ(FileText(file), "untouched\n");
    RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(Paths, NotATtyTest, ::testing::ValuesIn(NOT_TTYS), CaseName<NotATty>);

// Each kind of failure, then a success, on one thread.
TEST(OpenError, EachFailureKindThenZeroAfterASuccess) {
    Scratch scratch;
    ASSERT_TRUE(MakeScratch(&scratch));
    EXPECT_EQ(TavrelCOMOpenDevice((scratch.dir + "/ttyUSB0").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NO_DEVICE);
    unsetenv("TAVRELCOM_COM0");
    EXPECT_EQ(TavrelCOMOpen(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NO_DEVICE);
    RemoveScratch(scratch);

    SimProcess silent;
    ASSERT_TRUE(StartSim(&silent, TAVREL_SIM_PATH, {"--hear", "never"}));
    EXPECT_EQ(TavrelCOMOpenDevice(silent.path.c_str(), "SIM", nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NO_ANSWER);
    StopSim(&silent);

    SimProcess other;
    ASSERT_TRUE(StartSim(&other, TAVREL_SIM_PATH, {"--name", "Other"}));
    EXPECT_EQ(TavrelCOMOpenDevice(other.path.c_str(), "SIM", nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NOT_ACCEPTED);
    // Named right but with the wrong trailer: answered, not as asked.
    EXPECT_EQ(TavrelCOMOpenDevice(other.path.c_str(), "Other", "T"), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NOT_ACCEPTED);
    EXPECT_EQ(NewestPort(), nullptr);

    void *handle = TavrelCOMOpenDevice(other.path.c_str(), "Other", nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    // No other call changes it.
    EXPECT_EQ(TavrelCOMWrite(nullptr, "x"), 0);
    EXPECT_EQ(TavrelCOMGetError(nullptr), unsigned(ERROR_INVALID_HANDLE));
    EXPECT_EQ(TavrelCOMSetParam(handle, 0, FLOW_NONE), 0);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    TavrelCOMClose(handle);
    StopSim(&other);
}

// Windows refuses a port another program holds with ERROR_ACCESS_DENIED; so
// does the library here, whichever name either side used.
TEST(OpenError, PortBusyInAnotherProcess) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    ChildProcess holder;
    ASSERT_TRUE(StartChild(&holder, {TAVREL_TERM_PATH, "6"}, {"TAVRELCOM_COM6=" + pty.path}));
    ASSERT_TRUE(OutputHas(&holder, "^# COM6 open in", BOUND_MS)) << Errors(&holder);
    EXPECT_EQ(TavrelCOMOpenDevice(pty.path.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BUSY);
    MapPort(7, pty);
    EXPECT_EQ(TavrelCOMOpen(7, "SIM", nullptr), nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_BUSY);
    EXPECT_EQ(NewestPort(), nullptr);
    CloseInput(&holder); // end of input closes the port
    EXPECT_EQ(WaitExit(&holder, BOUND_MS), 0);
    void *handle = TavrelCOMOpenDevice(pty.path.c_str(), nullptr, nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    TavrelCOMClose(handle);
    StopChild(&holder);
    ClosePtyPair(&pty);
}

// Each thread has its own reason: a failure on one never shows on another.
TEST(OpenError, ReasonIsPerThread) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    void *handle = TavrelCOMOpenDevice(pty.path.c_str(), nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    unsigned otherBefore = 1;
    unsigned otherAfter = 0;
    std::thread other([&] {
        otherBefore = TavrelCOMOpenError();
        TavrelCOMOpenDevice("COM1x", nullptr, nullptr);
        otherAfter = TavrelCOMOpenError();
    });
    other.join();
    EXPECT_EQ(otherBefore, OPEN_ERROR_NONE); // no open on that thread yet
    EXPECT_EQ(otherAfter, OPEN_ERROR_BAD_NAME);
    EXPECT_EQ(TavrelCOMOpenError(), OPEN_ERROR_NONE);
    TavrelCOMClose(handle);
    ClosePtyPair(&pty);
}

} // namespace
