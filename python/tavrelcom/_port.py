"""The port: opening, writing, reading, notifications."""

import asyncio
import ctypes
import enum
import os
import re
import select

from . import _library
from ._errors import (ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME,
                      ERROR_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TIMEOUT, IdentificationFailed,
                      InvalidPortName, OpenFailed, PortBusy, PortError, PortNotFound, QueueFull,
                      SettingsRefused, win32_text)
from ._notify import Event, MessageTarget, deadline_of, remaining

NOTIFY_RECEIVED = 1
NOTIFY_TX_EMPTY = 2
NOTIFY_ERROR = 4
QUEUE_CAPACITY = 4096
ERROR_BROKEN_PIPE = 109
# TavrelCOMGetInfo selectors.
INFO_RECEIVE_QUEUED = 0
INFO_TRANSMIT_QUEUED = 1
INFO_BAUD = 2
INFO_FLOW = 3
DEFAULT_ENCODING = "latin-1"

# Larger than the queue, so a queue full of text without a line end comes out
# whole (4096 bytes) and tells the binding that the line goes on.
_LINE_CAPACITY = QUEUE_CAPACITY + 1
_LINE_ENDS = b"\r\n"
# A COM port's name, which gives Port.number.
_COM_NAME = re.compile(r"(?:\\\\\.\\)?com([0-9]+)\Z", re.IGNORECASE)


class Flow(enum.IntEnum):
    NONE = 0
    XONXOFF = 1
    RTSCTS = 2


def _encode_text(text, encoding, what):
    if isinstance(text, str):
        raw = text.encode(encoding)  # strict: a character the encoding lacks is an error
    elif isinstance(text, (bytes, bytearray, memoryview)):
        raw = bytes(text)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(text).__name__))
    if b"\0" in raw:
        raise ValueError("%s contains a NUL character, which would end it there; "
                         "send such bytes with write_binary" % what)
    return raw


def _device_of(port):
    """(the device name as the library gets it, as messages show it)."""
    if isinstance(port, bool) or not isinstance(port, (int, str, bytes, os.PathLike)):
        raise TypeError("port must be a COM number, a device name or a path, not %s"
                        % type(port).__name__)
    device = os.fspath("COM%d" % port if isinstance(port, int) else port)
    if isinstance(device, bytes):
        raw, shown = device, os.fsdecode(device)
    else:
        # The DLL takes names in the ANSI code page; POSIX paths are bytes.
        raw, shown = (device.encode("mbcs") if _library.IS_WINDOWS else os.fsencode(device)), device
    if b"\0" in raw:
        # The library would see only the part before it, a name never asked for.
        raise InvalidPortName("%r: a device name cannot hold a NUL character" % shown,
                              ERROR_INVALID_NAME, shown)
    return raw, shown


# What each open failure the library reports raises, and how the message puts it.
_OPEN_FAILURES = {
    ERROR_FILE_NOT_FOUND: (PortNotFound, "no such port, or no serial device there"),
    ERROR_PATH_NOT_FOUND: (PortNotFound, "no such port: a folder on its path is missing"),
    ERROR_ACCESS_DENIED: (PortBusy, "access denied: another program has it open, "
                                    "or this user may not use it"),
    ERROR_INVALID_NAME: (InvalidPortName, "not a name a port can have"),
    ERROR_TIMEOUT: (IdentificationFailed, "nothing answered the identification"),
    ERROR_NOT_FOUND: (IdentificationFailed, "an instrument answered, but not as asked"),
}


def _open_failure(shown, code, name, trailer):
    kind, reason = _OPEN_FAILURES.get(code, (OpenFailed, "cannot open: " + win32_text(code)))
    if kind is IdentificationFailed:
        reason += " (%s)" % ", ".join("%s %r" % (what, value) for what, value in
                                     (("name", name), ("trailer", trailer)) if value is not None)
    return kind("%s: %s" % (shown, reason), code, shown)


def open(port, name=None, trailer=None, *, encoding=DEFAULT_ENCODING, line_end="\n"):
    """Opens a port at 9600 baud, 8-N-1, XON/XOFF: a COM number (5: COM5), a name ("COM23";
    on Windows also "\\\\.\\COM23") or, natively, a device path ("/dev/ttyUSB0", a
    /dev/serial/by-id link); natively COMn is the device TAVRELCOM_COM<n> names. With name or
    trailer the instrument must identify itself with them (text before and after its version
    number). Raises PortNotFound, PortBusy, IdentificationFailed, InvalidPortName or
    OpenFailed, each with the library's reason as winerror."""
    raw, shown = _device_of(port)
    "".encode(encoding)  # an unknown encoding fails here, before the port opens
    name_raw = None if name is None else _encode_text(name, encoding, "name")
    trailer_raw = None if trailer is None else _encode_text(trailer, encoding, "trailer")
    lib = _library.load()
    handle = lib.TavrelCOMOpenDevice(raw, name_raw, trailer_raw)
    if not handle:
        raise _open_failure(shown, lib.TavrelCOMOpenError(), name, trailer)
    try:
        return Port(handle, shown, encoding, line_end)
    except BaseException:
        lib.TavrelCOMClose(handle)
        raise


class Port:
    """An open port. Use it in a `with` block, or call close().

    Time-outs are in seconds: None waits without limit, 0 does not wait.
    Reads, and waits for notifications, belong to one thread at a time."""

    def __init__(self, handle, device, encoding=DEFAULT_ENCODING, line_end="\n"):
        self._lib = _library.load()
        self._handle = handle
        self.device = device  # as open() was given it: "COM5", "/dev/ttyUSB0"
        com = _COM_NAME.match(device)
        self.number = int(com.group(1)) if com else None  # the COM number, None for a path
        self.encoding = encoding  # for str written and lines read; settable
        self.line_end = line_end  # what write_line and query add
        self._max_line = 1 << 20  # see max_line
        self._rx = bytearray()    # bytes taken out of the queue while a long line is put together
        self._latched = 0         # an error fetched from the library that the caller has not seen
        self._broken = False      # 109 was latched: the far end has gone for good
        self._line = ctypes.create_string_buffer(_LINE_CAPACITY)
        self._block = ctypes.create_string_buffer(QUEUE_CAPACITY)
        self._events = {}
        # Automatic reset for traffic (every read re-arms); manual for the error,
        # which the library fires once and the binding re-attaches.
        for code, manual in ((NOTIFY_RECEIVED, False), (NOTIFY_TX_EMPTY, False),
                             (NOTIFY_ERROR, True)):
            self._events[code] = Event(manual)
            self._lib.TavrelCOMAttachEvent(handle, code, self._events[code].handle)

    @property
    def max_line(self):
        """Lines longer than this (at least the queue's 4096 bytes) come in pieces this long."""
        return self._max_line

    @max_line.setter
    def max_line(self, length):
        if length < QUEUE_CAPACITY:
            raise ValueError("max_line must be at least %d" % QUEUE_CAPACITY)
        self._max_line = length

    # -- life cycle ---------------------------------------------------------

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Stops the port's workers and releases it; queued bytes are lost. Idempotent."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        self._lib.TavrelCOMClose(handle)  # before the events it signals go away
        for event in self._events.values():
            event.close()

    def __enter__(self):
        self._check()
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return "<tavrelcom.Port %s%s>" % (self.device, " closed" if self.closed else "")

    def _check(self):
        if self._handle is None:
            raise ValueError("I/O operation on a closed port")
        return self._handle

    # -- writing ------------------------------------------------------------

    def write(self, data, timeout=0):
        """Queues text (str, encoded with self.encoding, or bytes) without adding a line end.
        Waits up to timeout seconds for room; raises QueueFull when there was none."""
        self._check()
        self._queue(_encode_text(data, self.encoding, "text"), True, timeout)

    def write_line(self, text, timeout=0):
        """write(text + line_end)."""
        self._check()
        end = _encode_text(self.line_end, self.encoding, "line end")
        self._queue(_encode_text(text, self.encoding, "text") + end, True, timeout)

    def write_binary(self, data, timeout=0):
        """Queues raw bytes (any values). Waits up to timeout seconds for room;
        raises QueueFull when there was none."""
        self._check()
        self._queue(bytes(memoryview(data)), False, timeout)

    def _queue(self, raw, text, timeout):
        # Up to a queue's worth goes all or nothing; more goes in queue-sized
        # pieces, in order, each waiting for the queue to run empty.
        deadline = deadline_of(timeout)
        empty = self._events[NOTIFY_TX_EMPTY]
        queued = 0
        while queued < len(raw) or not raw:
            piece = raw[queued:queued + QUEUE_CAPACITY]
            empty.reset()  # before the attempt: a drain after it is seen
            if text:
                ok = self._lib.TavrelCOMWrite(self._handle, piece)
            else:
                ok = self._lib.TavrelCOMWriteBinary(self._handle, piece, len(piece))
            if ok:
                queued += len(piece)
                if not raw:
                    return
                continue
            left = remaining(deadline)
            if (left is not None and left <= 0) or not empty.wait(left):
                raise QueueFull("%s: transmit queue full; %d of %d bytes queued"
                                % (self.device, queued, len(raw)), queued)

    # -- reading ------------------------------------------------------------

    def read_line(self, timeout=None):
        """The next line without its line end (CR, LF or a run of them), decoded with
        self.encoding; None when none came within timeout seconds."""
        raw = self._read(self._take_line, timeout)
        return None if raw is None else raw.decode(self.encoding)

    def read_binary(self, max, timeout=None):
        """Raw bytes: up to max, waiting up to timeout seconds for all of them
        (0: what is queued now); fewer when time ran out."""
        self._check()
        take, partial = self._block_taker(max)
        return self._read(take, timeout, partial)

    def _block_taker(self, max):
        """What a block read takes on each attempt (the block once max bytes are
        there, else None) and what it gives when time runs out."""
        if max < 0:
            raise ValueError("max must be at least 0")
        out = bytearray()

        def take():
            if len(out) < max:
                out.extend(self._take_bytes(max - len(out)))
            return bytes(out) if len(out) == max else None

        return take, lambda: bytes(out)

    def lines(self, timeout=None):
        """Iterates over lines as they come; ends when none came within timeout seconds."""
        while True:
            line = self.read_line(timeout)
            if line is None:
                return
            yield line

    def query(self, text, timeout=2.0):
        """write_line(text), then the reply line; TimeoutError when none came in time."""
        deadline = deadline_of(timeout)
        self.write_line(text, timeout)
        reply = self.read_line(remaining(deadline))
        if reply is None:
            raise TimeoutError("%s: no reply to %r within %s s" % (self.device, text, timeout))
        return reply

    def _read(self, take, timeout, partial=None):
        # The received event is reset before every attempt, so an arrival after
        # an empty attempt always ends the wait.
        self._check()
        deadline = deadline_of(timeout)
        while True:
            got = self._attempt(take, partial)
            if got is not None:
                return got
            left = remaining(deadline)
            if left is not None and left <= 0:
                return partial() if partial else None
            self._wait_traffic(left)

    def _attempt(self, take, partial=None):
        self._events[NOTIFY_RECEIVED].reset()
        got = take()
        if got is None:
            if self._events[NOTIFY_ERROR].is_set():
                self._note_error()
            if self._broken:
                # Nothing more can come; every byte that did was read first.
                rest = partial() if partial else None
                if rest:
                    return rest
                raise PortError(ERROR_BROKEN_PIPE)
        return got

    def _wait_traffic(self, timeout):
        if _library.IS_WINDOWS:
            self._events[NOTIFY_RECEIVED].wait(0.1 if timeout is None else min(timeout, 0.1))
            return
        poller = select.poll()
        poller.register(self._events[NOTIFY_RECEIVED].fileno(), select.POLLIN)
        poller.register(self._events[NOTIFY_ERROR].fileno(), select.POLLIN)
        poller.poll(None if timeout is None else max(1, int(timeout * 1000 + 0.999)))

    def _take_line(self):
        """One line as bytes, or None when no complete line is queued."""
        while True:
            if self._rx:
                line = self._split_held()
                if line is not None:
                    return line
                n = self._read_block(QUEUE_CAPACITY)
                if not n:
                    return None
                self._rx += self._block.raw[:n]
                continue
            # Filled with non-zero bytes first: the library's terminator is then
            # the last NUL, and a NUL received inside the line survives.
            ctypes.memset(self._line, 0xFF, _LINE_CAPACITY)
            if not self._lib.TavrelCOMRead(self._handle, self._line, _LINE_CAPACITY):
                return None
            raw = self._line.raw
            piece = raw[:raw.rfind(b"\0")]
            if len(piece) < QUEUE_CAPACITY:
                return piece
            # A full queue without a line end: the library would skip the line
            # end that follows and join the next line on, so the rest of this
            # line is split here from raw blocks.
            self._rx += piece

    def _split_held(self):
        rx = self._rx
        ends = [i for i in (rx.find(b"\r"), rx.find(b"\n")) if i >= 0]
        end = min(ends) if ends else len(rx)
        if end >= self.max_line:
            end = self.max_line
        elif not ends:
            return None
        line = bytes(rx[:end])
        del rx[:end]
        while rx[:1] in (b"\r", b"\n") and rx:
            del rx[:1]  # the rest of the line end; an end split across reads the library skips
        return line

    def _read_block(self, capacity):
        return self._lib.TavrelCOMReadBinary(self._handle, self._block, capacity)

    def _take_bytes(self, wanted):
        if self._rx:
            got = bytes(self._rx[:wanted])
            del self._rx[:wanted]
            return got
        n = self._read_block(min(wanted, QUEUE_CAPACITY))
        return ctypes.string_at(self._block, n)

    # -- asyncio --------------------------------------------------------------

    async def read_line_async(self, timeout=None):
        """read_line for asyncio: waits in the event loop, not in a thread (natively)."""
        raw = await self._read_async(self._take_line, timeout)
        return None if raw is None else raw.decode(self.encoding)

    async def read_binary_async(self, max, timeout=None):
        """read_binary for asyncio."""
        self._check()
        take, partial = self._block_taker(max)
        return await self._read_async(take, timeout, partial)

    async def _read_async(self, take, timeout, partial=None):
        self._check()
        loop = asyncio.get_running_loop()
        if _library.IS_WINDOWS:
            # Windows events have no descriptor for the loop to watch.
            return await loop.run_in_executor(None, self._read, take, timeout, partial)
        deadline = deadline_of(timeout)
        fds = (self._events[NOTIFY_RECEIVED].fileno(), self._events[NOTIFY_ERROR].fileno())
        while True:
            got = self._attempt(take, partial)
            if got is not None:
                return got
            left = remaining(deadline)
            if left is not None and left <= 0:
                return partial() if partial else None
            ready = loop.create_future()
            for fd in fds:
                loop.add_reader(fd, lambda: ready.done() or ready.set_result(None))
            try:
                await asyncio.wait_for(ready, left)
            except asyncio.TimeoutError:
                pass
            finally:
                for fd in fds:
                    loop.remove_reader(fd)

    # -- control ------------------------------------------------------------

    def abort(self):
        """Drops all output not yet sent (a write held by flow control too) and sends one ESC."""
        self._lib.TavrelCOMAbort(self._check())

    def set_params(self, baud, flow=Flow.XONXOFF):
        """Sets the baud rate and flow control (Flow.NONE, XONXOFF, RTSCTS), 8-N-1.
        Raises SettingsRefused when the device refuses them; the line stays as it was."""
        self._check()
        if flow not in (0, 1, 2):
            raise ValueError("flow must be Flow.NONE, Flow.XONXOFF or Flow.RTSCTS")
        if isinstance(baud, bool) or not isinstance(baud, int) or not 0 <= baud <= 0xFFFFFFFF:
            raise ValueError("baud must be an unsigned 32-bit int")
        if not self._lib.TavrelCOMSetParam(self._handle, baud, int(flow)):
            raise SettingsRefused("%s: settings refused: %d baud, flow %s"
                                  % (self.device, baud, Flow(flow).name.lower()))

    @property
    def baud(self):
        """The baud rate in force: 9600 after the open, 19200 when the identification fell back
        to it, else what set_params last set."""
        return self._info(INFO_BAUD)

    @property
    def flow(self):
        """The flow control in force, a Flow."""
        return Flow(self._info(INFO_FLOW))

    @property
    def in_waiting(self):
        """Bytes received and not yet read."""
        # With the part of a long line the binding holds while putting it together.
        return self._info(INFO_RECEIVE_QUEUED) + len(self._rx)

    @property
    def out_waiting(self):
        """Bytes written and not yet sent, a write the device has not finished included."""
        return self._info(INFO_TRANSMIT_QUEUED)

    def reset_input_buffer(self):
        """Throws away every byte received and not yet read, in the driver too; sends nothing.
        The next arrival is announced as a new one."""
        self._lib.TavrelCOMDiscardInput(self._check())
        self._rx.clear()

    def _info(self, selector):
        return self._lib.TavrelCOMGetInfo(self._check(), selector)

    @property
    def error(self):
        """The first transfer error since the last look, as a PortError (winerror:
        the Win32 code), cleared by looking; None when nothing failed."""
        self._check()
        self._note_error()
        code, self._latched = self._latched, 0
        return PortError(code) if code else None

    def _note_error(self):
        # The library fires the error event once and detaches it: re-attach,
        # then fetch, so a failure after the fetch fires again.
        event = self._events[NOTIFY_ERROR]
        if event.is_set():
            event.reset()
            self._lib.TavrelCOMAttachEvent(self._handle, NOTIFY_ERROR, event.handle)
        code = self._lib.TavrelCOMGetError(self._handle)
        if code and not self._latched:
            self._latched = code
        if code == ERROR_BROKEN_PIPE:
            self._broken = True

    # -- notifications --------------------------------------------------------

    def fileno(self):
        """Natively: readable when bytes arrived (for selectors and event loops).
        Read until read_line(0) gives None before waiting again."""
        self._check()
        return self._events[NOTIFY_RECEIVED].fileno()

    def notification_fd(self, code):
        """Natively: the descriptor of the NOTIFY_RECEIVED, NOTIFY_TX_EMPTY or NOTIFY_ERROR event."""
        self._check()
        return self._events[code].fileno()

    def wait_received(self, timeout=None):
        """True when bytes arrived within timeout seconds."""
        self._check()
        return self._events[NOTIFY_RECEIVED].wait(timeout)

    def wait_tx_empty(self, timeout=None):
        """True when the transmit queue ran empty within timeout seconds."""
        self._check()
        return self._events[NOTIFY_TX_EMPTY].wait(timeout)

    def wait_error(self, timeout=None):
        """The next transfer error (as `error` gives it) within timeout seconds, else None."""
        self._check()
        if self._latched or self._events[NOTIFY_ERROR].wait(timeout):
            return self.error
        return None

    def attach_messages(self, target, message, codes):
        """Posts message `message` to target (a MessageTarget, or a window handle
        on Windows) for the NOTIFY_ codes in codes (0: messages off)."""
        self._check()
        window = target.handle if isinstance(target, MessageTarget) else target
        if not self._lib.TavrelCOMAttachMsg(self._handle, window, message, codes):
            raise ValueError("the library refused the message target")
