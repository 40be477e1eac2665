/*
 * Opens a non-blocking pty master and its slave, then makes the slave raw; the first failing step
 * puts its name and errno text in the error.
 */
#include "peer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool Fail(std::string *error, const char *what) {
    *error = std::string(what) + ": " + strerror(errno);
    return false;
}

} // namespace

bool PeerPtyOpen(PeerPty *pty, std::string *error) {
    pty->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty->master < 0)
        return Fail(error, "posix_openpt");
    if (grantpt(pty->master) != 0 || unlockpt(pty->master) != 0)
        return Fail(error, "grantpt/unlockpt");
    const char *name = ptsname(pty->master);
    if (name == nullptr)
        return Fail(error, "ptsname");
    // Copied at once, since a later ptsname call may overwrite its static buffer.
    pty->slavePath = name;
    // Stays open beside the host's own descriptor: on Linux, reading a master whose last slave has
    // closed gives EIO, which ReadMaster treats as fatal.
    pty->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->slave < 0)
        return Fail(error, "open slave");
    // Raw until the host sets the line up, so nothing is echoed or cooked.
    termios t{};
    if (tcgetattr(pty->slave, &t) != 0)
        return Fail(error, "tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(pty->slave, TCSANOW, &t) != 0)
        return Fail(error, "tcsetattr");
    return true;
}
