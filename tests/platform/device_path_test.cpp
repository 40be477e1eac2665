// Port names to ttys: TAVRELCOM_COM<n>, the /dev/ttyS<n-1> default, and the
// spellings of a port name that are accepted.
#include "platform/posix/comm.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// SetUp stores this value in TAVRELCOM_COM5. A row that expects it shows that the variable was
// consulted, because the default for COM5 would be /dev/ttyS4.
const char MAPPED[] = "/dev/pts/mapped-for-test";

struct PathCase {
    const char *name;
    const char *expected; // "" for no device
};

const PathCase PATH_CASES[] = {
    {"COM5", MAPPED},
    {"\\\\.\\COM5", MAPPED},
    {"com5:", MAPPED},
    {"Com5", MAPPED},
    {"\\\\.\\com5:", MAPPED},
    {"COM1", "/dev/ttyS0"},
    {"COM3", "/dev/ttyS2"},
    {"\\\\.\\COM12", "/dev/ttyS11"},
    {"COM255", "/dev/ttyS254"},
    {"COM0", ""},
    {"COM256", ""},
    {"COM5x", ""},
    {"COM5::", ""},
    {"COM5 ", ""},
    {" COM5", ""},
    {"COM 5", ""},
    {"COM-5", ""},
    {"COM+5", ""},
    {"COM", ""},
    {"COMx", ""},
    {"COM99999999999999999999", ""},
    {"LPT1", ""},
    {"\\\\.\\LPT1", ""},
    {"\\\\.\\", ""},
    {"\\\\?\\COM5x", ""},
    {"/dev/ttyS0", ""},
    {"", ""},
};

struct DevicePathTest : ::testing::TestWithParam<PathCase> {
    // The environment belongs to the whole process, so a mapping inherited from the user's shell
    // would replace the defaults the table expects.
    void SetUp() override {
        setenv("TAVRELCOM_COM5", MAPPED, 1);
        for (const char *unset : {"TAVRELCOM_COM0", "TAVRELCOM_COM1", "TAVRELCOM_COM3",
                                  "TAVRELCOM_COM12", "TAVRELCOM_COM255"})
            unsetenv(unset);
    }
};

TEST_P(DevicePathTest, NameMapsToItsDevice) {
    EXPECT_EQ(posix::DevicePathFor(GetParam().name), GetParam().expected)
        << "name \"" << GetParam().name << "\"";
}

INSTANTIATE_TEST_SUITE_P(Names, DevicePathTest, ::testing::ValuesIn(PATH_CASES));

TEST(DevicePathEnvironmentTest, VariableOverridesTheDefaultAndGivesCom0ADevice) {
    setenv("TAVRELCOM_COM1", "/dev/ttyUSB0", 1);
    setenv("TAVRELCOM_COM0", "/dev/ttyACM0", 1);
    EXPECT_EQ(posix::DevicePathFor("COM1"), "/dev/ttyUSB0");
    EXPECT_EQ(posix::DevicePathFor("\\\\.\\COM0"), "/dev/ttyACM0");
    // The same names are looked up again in the same process, so a result remembered from the
    // first lookup would fail here.
    unsetenv("TAVRELCOM_COM1");
    unsetenv("TAVRELCOM_COM0");
    EXPECT_EQ(posix::DevicePathFor("COM1"), "/dev/ttyS0");
    EXPECT_EQ(posix::DevicePathFor("COM0"), "");
}

} // namespace
