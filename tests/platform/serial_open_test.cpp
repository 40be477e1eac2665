// CreateFileA and CloseHandle on serial ports: exclusive opens, names that
// lead nowhere, and a handle after it is closed.
#include "case_name.h"
#include "serial_fixture.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

using SerialOpenTest = SerialTest;

TEST_F(SerialOpenTest, SecondOpenIsRefusedWhileTheFirstStaysUsable) {
    // The three spellings name one port, so each must be refused while the handle is open:
    // exclusiveness belongs to the port, not to the text of the name.
    for (const char *alias : {SERIAL_TEST_NAME, "COM5", "com5:"}) {
        SetLastError(0);
        EXPECT_EQ(OpenComPort(alias), INVALID_HANDLE_VALUE) << alias;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << alias;
    }
    EXPECT_TRUE(WriteAll(port, "still here", &writing).ok);
    EXPECT_EQ(ReadFarEnd(pty, 10, 5000), "still here");

    // Closing must give up the exclusive claim, or the open on the next line would be refused like
    // those in the loop.
    ASSERT_TRUE(CloseHandle(port));
    port = OpenComPort(SERIAL_TEST_NAME);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetTimeouts(port, MAXDWORD, 0, 0));
    EXPECT_TRUE(WriteAll(port, "again", &writing).ok);
    EXPECT_EQ(ReadFarEnd(pty, 5, 5000), "again");
}

TEST_F(SerialOpenTest, ClosedHandleIsRefusedByEveryCall) {
    ASSERT_TRUE(CloseHandle(port));
    // The stale value lives on in closed, while port is reset because the handle is no longer the
    // fixture's to close.
    HANDLE closed = port;
    port = INVALID_HANDLE_VALUE;
    char buffer[8];
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    DWORD errors = 0;
    struct Call {
        const char *name;
        BOOL ok;
    };
    // The calls run in the order listed while the array is being filled. Only their return values
    // are kept, since a later call may overwrite the last error; that is why three of them are
    // repeated below with the error checked.
    const Call calls[] = {
        {"ReadFile", StartRead(closed, buffer, sizeof buffer, &reading).ok},
        {"WriteFile", StartWrite(closed, "x", &writing).ok},
        {"GetCommState", GetCommState(closed, &dcb)},
        {"SetCommState", SetCommState(closed, &dcb)},
        {"GetCommTimeouts", GetCommTimeouts(closed, &timeouts)},
        {"SetCommTimeouts", SetCommTimeouts(closed, &timeouts)},
        {"PurgeComm", PurgeComm(closed, PURGE_TXCLEAR)},
        {"EscapeCommFunction", EscapeCommFunction(closed, SETXON)},
        {"ClearCommError", ClearCommError(closed, &errors, &status)},
        {"CloseHandle", CloseHandle(closed)},
    };
    for (const Call &call : calls)
        EXPECT_FALSE(call.ok) << call.name;
    // Each call's own error, checked one at a time.
    SetLastError(0);
    EXPECT_FALSE(GetCommState(closed, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(StartRead(closed, buffer, sizeof buffer, &reading).ok);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct MissingCase {
    const char *name;
    const char *mapping; // TAVRELCOM_COM7, or null to leave it unset
    const char *portName;
};

const MissingCase MISSING_CASES[] = {
    {"UnmappedCom0", nullptr, "\\\\.\\COM0"},
    {"MappedToNothing", "/nonexistent/tty-for-test", "\\\\.\\COM7"},
    {"MappedToEmpty", "", "\\\\.\\COM7"},
    {"MappedToANonTty", "/dev/null", "\\\\.\\COM7"},
    {"NotAPortName", nullptr, "\\\\.\\COM7x"},
    {"NotACom", nullptr, "\\\\.\\LPT1"},
};

// No pty or port is opened for these cases; the name and the environment alone decide the outcome.
struct SerialMissingTest : ::testing::TestWithParam<MissingCase> {};

TEST_P(SerialMissingTest, OpenFailsWithFileNotFound) {
    const MissingCase &c = GetParam();
    unsetenv("TAVRELCOM_COM0");
    // Null and empty are different cases: null removes the variable, while "" sets it to an empty
    // value. The final 1 replaces whatever an earlier case left there.
    if (c.mapping != nullptr)
        setenv("TAVRELCOM_COM7", c.mapping, 1);
    else
        unsetenv("TAVRELCOM_COM7");
    SetLastError(0);
    EXPECT_EQ(OpenComPort(c.portName), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Names, SerialMissingTest, ::testing::ValuesIn(MISSING_CASES),
                         CaseName<MissingCase>);

// Refused opens leave no descriptor behind.
TEST(SerialOpenLeakTest, RefusedOpensCloseWhatTheyOpened) {
    PtyPair pty;
    ASSERT_TRUE(OpenPtyPair(&pty));
    MapPort(SERIAL_TEST_PORT, pty);
    HANDLE first = OpenComPort(SERIAL_TEST_NAME);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    setenv("TAVRELCOM_COM7", "/dev/null", 1);
    // dup returns the lowest free descriptor, and closing it frees that number again. A refused
    // open that kept the first descriptor it got would occupy it, and after would come out higher.
    int before = dup(0);
    close(before);
    // Each round covers two refusals: a port already held by first, and a mapping to something
    // that is not a tty.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(OpenComPort(SERIAL_TEST_NAME), INVALID_HANDLE_VALUE);
        EXPECT_EQ(OpenComPort("\\\\.\\COM7"), INVALID_HANDLE_VALUE);
    }
    int after = dup(0);
    close(after);
    EXPECT_EQ(after, before); // the lowest free descriptor did not move
    CloseHandle(first);
    ClosePtyPair(&pty);
}

} // namespace
