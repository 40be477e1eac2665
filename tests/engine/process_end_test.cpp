// The end of a host process with ports open: a host that returns from main
// while its ports are busy closes them and exits cleanly, linked with the
// static library as with the shared one; and a forked child's handles are
// unknown to it, so neither its calls nor its exit touch the parent's ports.
#include "TavrelCOM.h"
#include "case_name.h"
#include "child_process.h"
#include "clock.h"
#include "failure_values.h"
#include "pty_pair.h"
#include "thread_states.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned PORTS = 8;
const unsigned FIRST_PORT = 1;
const unsigned RUNS = 40;

// Plays the instruments: keeps sending lines on every pty and takes whatever
// the host sends, until stopped.
struct BusyFarEnds {
    PtyPair ptys[PORTS];
    std::atomic<bool> stop{false};
    std::thread thread;

    bool Open() {
        for (unsigned i = 0; i < PORTS; ++i) {
            if (!OpenPtyPair(&ptys[i]))
                return false;
            MapPort(FIRST_PORT + i, ptys[i]);
        }
        thread = std::thread([this] { Run(); });
        return true;
    }

    void Run() {
        const char line[] = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n";
        char sink[4096];
        while (!stop.load()) {
            pollfd entries[PORTS];
            for (unsigned i = 0; i < PORTS; ++i)
                entries[i] = pollfd{ptys[i].master, POLLIN, 0};
            poll(entries, PORTS, 1);
            for (unsigned i = 0; i < PORTS; ++i) {
                while (read(ptys[i].master, sink, sizeof sink) > 0) {
                }
                ssize_t written = write(ptys[i].master, line, sizeof line - 1);
                (void)written; // a full pty refuses; the next pass tries again
            }
        }
    }

    ~BusyFarEnds() {
        stop.store(true);
        if (thread.joinable())
            thread.join();
        for (PtyPair &pty : ptys)
            ClosePtyPair(&pty);
    }
};

struct Host {
    const char *name;
    const char *path;
};

const Host HOSTS[] = {
    {"StaticLibrary", BUSY_EXIT_HOST_STATIC_PATH},
    {"SharedLibrary", BUSY_EXIT_HOST_SHARED_PATH},
};

struct BusyExitTest : ::testing::TestWithParam<Host> {};

TEST_P(BusyExitTest, HostReturningWithBusyPortsExitsCleanly) {
    BusyFarEnds farEnds;
    ASSERT_TRUE(farEnds.Open());
    std::vector<std::string> argv{GetParam().path};
    for (unsigned i = 0; i < PORTS; ++i)
        argv.push_back(std::to_string(FIRST_PORT + i));
    unsigned failed = 0;
    for (unsigned run = 0; run < RUNS; ++run) {
        ChildProcess host;
        ASSERT_TRUE(StartChild(&host, argv));
        int status = WaitExit(&host, 60000);
        ASSERT_TRUE(Output(&host).find("busy") != std::string::npos || status != 0)
            << "run " << run << ": the host gave up before its ports were busy: " << status;
        if (status != 0 || !Errors(&host).empty()) {
            ++failed;
            ADD_FAILURE() << "run " << run << ": exit status " << status << "\n" << Errors(&host);
        }
        StopChild(&host);
        if (failed >= 3)
            break; // enough to show it
    }
    EXPECT_EQ(failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(ProcessEnd, BusyExitTest, ::testing::ValuesIn(HOSTS), CaseName<Host>);

const unsigned PARENT_PORT = 5;
const unsigned CHILD_PORT = 6;

// The thread sanitizer cannot follow threads started after a threaded
// process forked: under it the child opens no port of its own.
#if defined(__SANITIZE_THREAD__)
const bool CHILD_OPENS_ITS_OWN = false;
#else
const bool CHILD_OPENS_ITS_OWN = true;
#endif

// A port of the child's own works: its write reaches the far end. The port
// stays open until the parent has read the line (the close throws away what
// the far end has not read yet); the parent says so on the pipe.
void UseOwnPort(void *inherited, int parentRead) {
    void *own = TavrelCOMOpen(CHILD_PORT, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, inherited);
    EXPECT_EQ(TavrelCOMWrite(own, "OWN\n"), 1);
    pollfd entry{parentRead, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 20000), 1) << "the parent did not read the line";
    TavrelCOMClose(own);
}

// In the child: the parent's handle is unknown and the parent's port busy.
// exit() then runs the library's end of process.
[[noreturn]] void RunChild(void *inherited, int parentRead) {
    ExpectFailureValues(inherited);
    EXPECT_EQ(TavrelCOMOpen(PARENT_PORT, nullptr, nullptr), nullptr) << "the parent's port is free";
    if (CHILD_OPENS_ITS_OWN)
        UseOwnPort(inherited, parentRead);
    fflush(stdout);
    exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ProcessEnd, ForkedChildTouchesNothingOfTheParentsPorts) {
    PtyPair parentPty, childPty;
    ASSERT_TRUE(OpenPtyPair(&parentPty));
    ASSERT_TRUE(OpenPtyPair(&childPty));
    MapPort(PARENT_PORT, parentPty);
    MapPort(CHILD_PORT, childPty);
    void *handle = TavrelCOMOpen(PARENT_PORT, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    void *received = TavrelCOMEventCreate(1);
    ASSERT_EQ(TavrelCOMAttachEvent(handle, NOTIFY_RECEIVED, received), 1);
    unsigned threads = ThreadCount();

    int lineRead[2];
    ASSERT_EQ(pipe(lineRead), 0);
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(lineRead[1]);
        RunChild(handle, lineRead[0]);
    }
    if (CHILD_OPENS_ITS_OWN) {
        EXPECT_EQ(ReadFarEnd(childPty, 4, 10000), "OWN\n");
    }
    close(lineRead[1]); // the child's poll sees the end of the pipe
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(lineRead[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    // The parent's port is as it was: its workers run, it is still its own,
    // no error is latched, and bytes go both ways.
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(TavrelCOMOpen(PARENT_PORT, nullptr, nullptr), nullptr) << "the port was let go";
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);
    ASSERT_EQ(TavrelCOMWrite(handle, "AFTER\n"), 1);
    EXPECT_EQ(ReadFarEnd(parentPty, 6, 10000), "AFTER\n") << "the child's calls reached the port";
    ASSERT_TRUE(WriteFarEnd(parentPty, "REPLY\r"));
    char line[16] = "";
    EXPECT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, line, sizeof line) == 1; }, 10000));
    EXPECT_STREQ(line, "REPLY");
    EXPECT_EQ(TavrelCOMGetError(handle), 0u);

    TavrelCOMClose(handle);
    TavrelCOMEventClose(received);
    ClosePtyPair(&parentPty);
    ClosePtyPair(&childPty);
}

} // namespace
