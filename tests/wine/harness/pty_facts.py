"""What the runner reads off an instrument's pty: line settings and who holds it open."""

import os
import termios
import time

SPEEDS = {getattr(termios, "B%d" % b): b for b in
          (0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200,
           38400, 57600, 115200, 230400, 460800, 921600) if hasattr(termios, "B%d" % b)}


def line_settings(path):
    """The pty's termios as key=value facts; opened with O_NOCTTY, as Wine does not mind."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        iflag, oflag, cflag, lflag, _ispeed, ospeed, _cc = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    return {
        "speed": SPEEDS.get(ospeed, -1),
        "ixon": int(bool(iflag & termios.IXON)),
        "ixoff": int(bool(iflag & termios.IXOFF)),
        "crtscts": int(bool(cflag & termios.CRTSCTS)),
        "icanon": int(bool(lflag & termios.ICANON)),
        "echo": int(bool(lflag & termios.ECHO)),
        "isig": int(bool(lflag & termios.ISIG)),
        "opost": int(bool(oflag & termios.OPOST)),
    }


def format_settings(facts):
    return " ".join("%s=%s" % (k, v) for k, v in facts.items())


def holders(path, exclude):
    """Pids (other than those in exclude) with an open descriptor on path."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in exclude:
            continue
        fd_dir = "/proc/%s/fd" % entry
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(os.path.join(fd_dir, fd)) == path:
                    found.add(int(entry))
                    break
            except OSError:
                continue
    return sorted(found)


def wait_released(path, exclude, bound_s):
    end = time.monotonic() + bound_s
    while True:
        held = holders(path, exclude)
        if not held or time.monotonic() > end:
            return held
        time.sleep(0.05)
