"""Opening a port with pyserial the way a host would for each job."""
import time

import serial

STALL_S = 15.0
PASS_S = 2.0


def open_binary(path, timeout=STALL_S):
    """8-N-1, no flow control, exclusive like the library's open. A network
    port (bench/network) through pyserial's own clients: rfc2217:// (told not
    to wait for the modem-line acknowledgments a pty's server never gives)
    and socket://."""
    if path.startswith("rfc2217://"):
        # Its client takes no write time-out.
        return serial.serial_for_url(path + "?ign_set_control", 9600, timeout=timeout,
                                     xonxoff=False, rtscts=False)
    if path.startswith("tcp://"):
        return serial.serial_for_url("socket://" + path[len("tcp://"):], timeout=timeout,
                                     write_timeout=STALL_S)
    return serial.Serial(path, 9600, timeout=timeout, write_timeout=STALL_S, xonxoff=False,
                         rtscts=False, exclusive=True)


def is_version_line_of(line, name):
    words = line.split()
    if len(words) < 3 or words[0] != "VER" or words[1] != name:
        return False
    parts = words[2].split(".")
    return len(parts) == 3 and all(p.isdigit() for p in parts)


def identify_pass(ser, name):
    """(finished, saw_line, accepted) of one "\\nVER\\n" pass of at most 2 s."""
    ser.write(b"\nVER\n")
    deadline = time.monotonic() + PASS_S
    saw_line = accepted = False
    partial = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False, saw_line, accepted
        ser.timeout = left
        partial += ser.read_until(b"\n")
        if not partial.endswith(b"\n"):
            continue
        line = partial.decode("ascii", "replace").strip("\r\n")
        partial = b""
        if not line:
            continue
        saw_line = True
        accepted = accepted or is_version_line_of(line, name)
        if "VER END" in line or "EAK END" in line:
            return True, saw_line, accepted


def open_identify(path, name):
    """The library's open done with pyserial: 9600 XON/XOFF, then the dialogue."""
    ser = serial.Serial(path, 9600, xonxoff=True, timeout=PASS_S, exclusive=True)
    if name is None:
        return ser
    finished, saw_line, accepted = identify_pass(ser, name)
    if not finished and not saw_line:
        ser.baudrate = 19200
        _, _, accepted = identify_pass(ser, name)
    if accepted:
        return ser
    ser.close()
    return None
