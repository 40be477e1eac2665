// The pseudo-terminal the host talks to, and the optional link to its slave.
#include "sim.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tavrel_sim {

namespace {

std::string ErrnoText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Raw from the start, so nothing is cooked before the host configures the line.
bool MakeRaw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// In packet mode each read of the master starts with a status byte: data
// follow a zero, and the slave's output being stopped or started by the
// XOFF/XON it took comes alone. That is the moment a hold is in effect, which
// the XOFF leaving here is not.
bool SetPacketMode(int master) {
    int on = 1;
    return ioctl(master, TIOCPKT, &on) == 0;
}

bool OpenMaster(SimPty &pty, std::string &error) {
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0) {
        error = ErrnoText("posix_openpt");
        return false;
    }
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        error = ErrnoText("grantpt/unlockpt");
        return false;
    }
    const char *name = ptsname(pty.master);
    if (name == nullptr) {
        error = ErrnoText("ptsname");
        return false;
    }
    pty.slavePath = name;
    return true;
}

bool IsOurLink(const std::string &link, const std::string &target) {
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n >= 0 && target == std::string(buf, static_cast<size_t>(n));
}

} // namespace

bool OpenSimPty(SimPty &pty, std::string &error) {
    if (!OpenMaster(pty, error)) {
        CloseSimPty(pty);
        return false;
    }
    // Held for the whole run: with no slave open, reading the master gives EIO.
    pty.slave = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (pty.slave < 0) {
        error = ErrnoText("open slave");
    } else if (!MakeRaw(pty.slave)) {
        error = ErrnoText("set slave raw");
    } else if (!SetNonBlocking(pty.master) || !SetNonBlocking(pty.slave)) {
        error = ErrnoText("set non-blocking");
    } else if (!SetPacketMode(pty.master)) {
        error = ErrnoText("set packet mode");
    } else {
        return true;
    }
    CloseSimPty(pty);
    return false;
}

long ReadPtyBaud(const SimPty &pty) {
    struct termios t;
    if (pty.slave < 0 || tcgetattr(pty.slave, &t) != 0) {
        return -1;
    }
    return SpeedToBaud(cfgetospeed(&t));
}

void CloseMaster(SimPty &pty) {
    if (pty.master >= 0) {
        close(pty.master);
        pty.master = -1;
    }
}

void CloseSimPty(SimPty &pty) {
    CloseMaster(pty);
    if (pty.slave >= 0) {
        close(pty.slave);
        pty.slave = -1;
    }
}

bool CreateLink(const std::string &link, const std::string &target, std::string &error) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link + " exists and is not a symlink";
            return false;
        }
        if (unlink(link.c_str()) != 0) {
            error = ErrnoText("remove old link");
            return false;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = ErrnoText("symlink");
        return false;
    }
    return true;
}

void RemoveLink(const std::string &link, const std::string &target) {
    // Another instrument may have taken the name over since; leave its link alone.
    if (!link.empty() && IsOurLink(link, target)) {
        unlink(link.c_str());
    }
}

} // namespace tavrel_sim
