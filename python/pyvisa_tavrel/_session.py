"""One open resource: its port, its VISA settings, and reads and writes in VISA's terms."""

import time

import tavrelcom
from pyvisa import constants

StatusCode = constants.StatusCode
TIMEOUT_INFINITE = constants.VI_TMO_INFINITE
DEFAULT_TIMEOUT_MS = 2000


class Session:
    """The record of an open resource."""

    def __init__(self, port, resource_name, interface_number):
        self.port = port
        self.resource_name = resource_name        # canonical: ASRL5::INSTR
        self.interface_number = interface_number  # the COM number, 0 for a device path
        self.timeout_ms = DEFAULT_TIMEOUT_MS
        self.termchar = 0x0A
        self.termchar_enabled = False
        self.end_in = constants.SerialTermination.termination_char
        self.send_end = True
        # Bytes taken from the port but not yet handed out: what followed a termination
        # character, or a read's bytes when its time ran out. The next read starts with them.
        self.held = bytearray()


def seconds_of(timeout_ms):
    """The binding's time-out for a VISA one: None waits without limit."""
    return None if timeout_ms == TIMEOUT_INFINITE else timeout_ms / 1000.0


def _remaining(deadline):
    return None if deadline is None else max(0.0, deadline - time.monotonic())


def _take(session, count, stop):
    """(bytes, status) when the held bytes end a read of count bytes, else None."""
    held = session.held
    if stop is not None:
        end = held.find(stop, 0, count)
        if end >= 0:
            got = bytes(held[:end + 1])
            del held[:end + 1]
            done = (StatusCode.success_termination_character_read if session.termchar_enabled
                    else StatusCode.success)
            return got, done
    if len(held) >= count:
        got = bytes(held[:count])
        del held[:count]
        return got, StatusCode.success_max_count_read
    return None


def read(session, count):
    """viRead: up to count bytes, ended early by the termination character (VI_ATTR_TERMCHAR_EN,
    or VI_ATTR_ASRL_END_IN at VI_ASRL_END_TERMCHAR as serial VISA has it). A read whose time ran
    out keeps what it got for the next one."""
    if count <= 0:
        return b"", StatusCode.success
    timeout = seconds_of(session.timeout_ms)
    deadline = None if timeout is None else time.monotonic() + timeout
    at_termchar = constants.SerialTermination.termination_char
    stops = session.termchar_enabled or session.end_in == at_termchar
    stop = bytes([session.termchar]) if stops else None
    port, tried = session.port, False
    while True:
        done = _take(session, count, stop)
        if done is not None:
            return done
        left = _remaining(deadline)
        if tried and left == 0.0:
            return b"", StatusCode.error_timeout
        tried = True
        wanted = count - len(session.held)
        if stop is None:
            session.held += port.read_binary(wanted, left)  # all of them, or what came in time
        else:
            # The first byte with the time-out, then whatever else is queued.
            first = port.read_binary(1, left)
            if first:
                session.held += first
                if wanted > 1:
                    session.held += port.read_binary(min(wanted - 1, tavrelcom.QUEUE_CAPACITY), 0)


def write(session, data):
    """viWrite: the bytes go to the transmit queue, waiting up to the time-out for room."""
    data = bytes(data)
    try:
        session.port.write_binary(data, seconds_of(session.timeout_ms))
    except tavrelcom.QueueFull as full:
        return full.queued, StatusCode.error_timeout
    return len(data), StatusCode.success


def clear(session):
    """viClear: throws away what was received and not read; sends nothing."""
    session.port.reset_input_buffer()
    session.held.clear()
    return StatusCode.success


def bytes_in_buffer(session):
    return session.port.in_waiting + len(session.held)
