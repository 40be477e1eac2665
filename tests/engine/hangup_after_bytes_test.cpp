// The far end goes right after the port's read took a whole line: the line
// reaches the host, and the hang-up is latched by the next read. The program
// is linked with --wrap=read, so every read() the library makes passes
// through here, and the one that takes the line's end closes the far end
// before it returns, as an unplugged adapter can.
#include "clock.h"
#include "open_port.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

extern "C" ssize_t __real_read(int fd, void *buffer, size_t size);

namespace {
// The master to close once the line end has been taken; -1 when not armed.
std::atomic<int> closeAfterLine{-1};
} // namespace

extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t size) {
    ssize_t got = __real_read(fd, buffer, size);
    if (got > 0 && static_cast<char *>(buffer)[got - 1] == '\r') {
        int master = closeAfterLine.exchange(-1);
        if (master >= 0)
            close(master);
    }
    return got;
}

namespace {

using HangupAfterBytesTest = OpenPortTest;

TEST_F(HangupAfterBytesTest, LineTakenJustBeforeTheHangUpReachesTheHost) {
    const std::string line = "23 BYTES BEFORE UNPLUG"; // with the CR: 23 bytes
    closeAfterLine.store(pty.master);
    ASSERT_TRUE(WriteFarEnd(pty, line + "\r"));
    char got[64] = "";
    ASSERT_TRUE(WaitUntil([&] { return TavrelCOMRead(handle, got, sizeof got) == 1; }, 10000))
        << "the line was dropped with the failing read";
    EXPECT_EQ(std::string(got), line);
    EXPECT_EQ(closeAfterLine.load(), -1) << "the far end was not closed by the read";
    pty.master = -1; // closed by the wrapper
    unsigned error = 0;
    ASSERT_TRUE(WaitUntil([&] { return (error = TavrelCOMGetError(handle)) != 0; }, 10000));
    EXPECT_EQ(error, ERROR_BROKEN_PIPE);
}

} // namespace
