"""The far end of a port (benchmark peer or simulated instrument) on two pipes."""
import os
import select
import subprocess
import time
from dataclasses import dataclass, field

READY_S = 10.0
REPLY_S = 10.0


@dataclass
class FarEnd:
    process: subprocess.Popen
    path: str = ""
    pending: bytearray = field(default_factory=bytearray)


def read_line(end, timeout):
    deadline = time.monotonic() + timeout
    fd = end.process.stdout.fileno()
    while True:
        cut = end.pending.find(b"\n")
        if cut >= 0:
            line = bytes(end.pending[:cut])
            del end.pending[: cut + 1]
            return line.decode("ascii", "replace")
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            return None
        end.pending += chunk


def await_line(end, prefix, timeout=REPLY_S):
    while True:
        line = read_line(end, timeout)
        if line is None or line.startswith(prefix):
            return line


def send(end, command):
    end.process.stdin.write(command.encode("ascii") + b"\n")
    end.process.stdin.flush()


def ask(end, command):
    send(end, command)
    return await_line(end, "OK") is not None


def start(argv):
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    end = FarEnd(process)
    line = await_line(end, "READY ", READY_S)
    if line is None:
        stop(end)
        return None
    end.path = line[len("READY "):]
    return end


def stop(end):
    try:
        end.process.stdin.close()
    except OSError:
        pass
    try:
        end.process.wait(timeout=3)
    except subprocess.TimeoutExpired:
        end.process.kill()
        end.process.wait()
    end.process.stdout.close()
