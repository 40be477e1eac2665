// The pseudo-terminal the host talks to, and the optional link to its slave.
#include "sim.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tavrel_sim {

namespace {

std::string errno_text(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Raw from the start, so nothing is cooked before the host configures the line.
bool make_raw(int fd) {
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

bool open_master(SimPty &pty, std::string &error) {
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0) {
        error = errno_text("posix_openpt");
        return false;
    }
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        error = errno_text("grantpt/unlockpt");
        return false;
    }
    const char *name = ptsname(pty.master);
    if (name == nullptr) {
        error = errno_text("ptsname");
        return false;
    }
    pty.slave_path = name;
    return true;
}

bool is_our_link(const std::string &link, const std::string &target) {
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n >= 0 && target == std::string(buf, static_cast<size_t>(n));
}

} // namespace

bool sim_pty_open(SimPty &pty, std::string &error) {
    if (!open_master(pty, error)) {
        sim_pty_close(pty);
        return false;
    }
    // Held for the whole run: with no slave open, reading the master gives EIO.
    pty.slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (pty.slave < 0) {
        error = errno_text("open slave");
    } else if (!make_raw(pty.slave)) {
        error = errno_text("set slave raw");
    } else if (!set_nonblocking(pty.master) || !set_nonblocking(pty.slave)) {
        error = errno_text("set non-blocking");
    } else {
        return true;
    }
    sim_pty_close(pty);
    return false;
}

long sim_pty_baud(const SimPty &pty) {
    struct termios t;
    if (pty.slave < 0 || tcgetattr(pty.slave, &t) != 0) {
        return -1;
    }
    return sim_speed_to_baud(cfgetospeed(&t));
}

void sim_pty_close_master(SimPty &pty) {
    if (pty.master >= 0) {
        close(pty.master);
        pty.master = -1;
    }
}

void sim_pty_close(SimPty &pty) {
    sim_pty_close_master(pty);
    if (pty.slave >= 0) {
        close(pty.slave);
        pty.slave = -1;
    }
}

bool sim_link_create(const std::string &link, const std::string &target, std::string &error) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link + " exists and is not a symlink";
            return false;
        }
        if (unlink(link.c_str()) != 0) {
            error = errno_text("remove old link");
            return false;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = errno_text("symlink");
        return false;
    }
    return true;
}

void sim_link_remove(const std::string &link, const std::string &target) {
    // Another instrument may have taken the name over since; leave its link alone.
    if (!link.empty() && is_our_link(link, target)) {
        unlink(link.c_str());
    }
}

} // namespace tavrel_sim
