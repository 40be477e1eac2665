"""The port: opening, writing, reading, notifications.

A Port may be shared by threads and asyncio tasks. Each call's use of the port's buffers
holds the port's lock, so every received byte goes to exactly one reader; the waits are
outside it, each with a wake-up of its own that close() and cancel_read() use."""

from __future__ import annotations

import asyncio
import ctypes
import enum
import os
import threading
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Set, Tuple,
                    TypeVar, Union)

from . import _devices, _library
from ._errors import PortClosed, PortError, QueueFull, SettingsRefused
from ._notify import Event, MessageTarget
from ._text import DEFAULT_ENCODING, TextLike, check_codec, decode_line, encode_text
from ._wait import Waiter, deadline_of, remaining, wait_slice

if TYPE_CHECKING:
    from ._devices import PortName

__all__ = ["Port", "Flow", "open", "NOTIFY_RECEIVED", "NOTIFY_TX_EMPTY", "NOTIFY_ERROR",
           "QUEUE_CAPACITY", "DEFAULT_ENCODING", "WRITE_TIMEOUT"]

NOTIFY_RECEIVED = 1
"""Notification code: bytes arrived."""
NOTIFY_TX_EMPTY = 2
"""Notification code: the transmit queue ran empty."""
NOTIFY_ERROR = 4
"""Notification code: a transfer failed (the latched error)."""
QUEUE_CAPACITY = 4096
"""Bytes each of the port's two queues holds."""
ERROR_BROKEN_PIPE = 109
# TavrelCOMGetInfo selectors.
INFO_RECEIVE_QUEUED = 0
INFO_TRANSMIT_QUEUED = 1
INFO_BAUD = 2
INFO_FLOW = 3
WRITE_TIMEOUT = 2.0
"""Seconds a write waits for room in the transmit queue unless told otherwise."""

# Larger than the queue, so a queue full of text without a line end comes out
# whole (4096 bytes) and tells the binding that the line goes on.
_LINE_CAPACITY = QUEUE_CAPACITY + 1

T = TypeVar("T")
Taker = Callable[[], Optional[T]]


class Flow(enum.IntEnum):
    """Flow control: none, XON/XOFF (the open's), or the RTS/CTS lines."""

    NONE = 0
    XONXOFF = 1
    RTSCTS = 2


def open(port: PortName, name: Optional[TextLike] = None, trailer: Optional[TextLike] = None, *,
         encoding: str = DEFAULT_ENCODING, errors: str = "strict",
         line_end: str = "\n") -> "Port":
    """Opens a port at 9600 baud, 8-N-1, XON/XOFF: a COM number (5: COM5), a name ("COM23";
    on Windows also "\\\\.\\COM23") or, natively, a device path ("/dev/ttyUSB0", a
    /dev/serial/by-id link); natively COMn is the device TAVRELCOM_COM<n> names. With name or
    trailer the instrument must identify itself with them (text before and after its version
    number). encoding and errors decode received lines (and encoding written text); line_end
    is what write_line and query add. Raises PortNotFound, PortBusy, IdentificationFailed,
    InvalidPortName or OpenFailed, each with the library's reason as winerror."""
    raw, shown = _devices.device_of(port)
    check_codec(encoding, errors)  # an unknown codec fails here, before the port opens
    name_raw = None if name is None else encode_text(name, encoding, "name")
    trailer_raw = None if trailer is None else encode_text(trailer, encoding, "trailer")
    lib = _library.load()
    handle = lib.TavrelCOMOpenDevice(raw, name_raw, trailer_raw)
    if not handle:
        raise _devices.open_failure(shown, lib.TavrelCOMOpenError(), name, trailer)
    try:
        opened = Port(handle, shown, encoding, line_end, errors=errors)
    except BaseException:
        lib.TavrelCOMClose(handle)
        raise
    _devices.opened_here(opened)
    return opened


class Port:
    """An open port. Use it in a `with` block, or call close().

    Time-outs are in seconds: None (or math.inf) waits without limit, 0 does not wait.
    Threads and tasks may share a port: each received byte reaches one reader, each query
    gets its own reply, and close() or cancel_read() from any thread ends the waits."""

    device: str
    """The port as open() was given it: "COM5", "/dev/ttyUSB0"."""
    number: Optional[int]
    """The COM number, None for a device path."""
    encoding: str
    """The encoding of text written and lines read; settable."""
    errors: str
    """How lines that do not decode are handled ("strict", "replace", ...); settable."""
    line_end: str
    """What write_line and query add ("\\n")."""

    def __init__(self, handle: int, device: str, encoding: str = DEFAULT_ENCODING,
                 line_end: str = "\n", *, errors: str = "strict") -> None:
        self._state = threading.Lock()  # the handle, the calls inside, the waiters
        self._handle: Optional[int] = None
        self._lib = _library.load()
        self.device = device
        self.number = _devices.com_number(device)
        self.encoding = encoding
        self.errors = errors
        self.line_end = line_end
        self._max_line = 1 << 20  # see max_line
        self._io = threading.Lock()       # the buffers below and every call that fills them
        self._writing = threading.Lock()  # the pieces of one write go together
        self._asking = threading.Lock()   # one query's question and reply go together
        self._rx = bytearray()    # bytes taken out of the queue while a long line is put together
        self._latched = 0         # an error fetched from the library that the caller has not seen
        self._broken = False      # 109 was latched: the far end has gone for good
        self._line = ctypes.create_string_buffer(_LINE_CAPACITY)
        self._block = ctypes.create_string_buffer(QUEUE_CAPACITY)
        self._users = 0           # calls inside that use the events; the last one out frees them
        self._cancels = 0         # cancel_read() calls so far
        self._waiters: Set[Waiter] = set()
        self._spare: List[Waiter] = []
        self._events: Dict[int, Event] = {}
        self._fds: Dict[Tuple[int, ...], Tuple[int, ...]] = {}  # the events' descriptors
        # Automatic reset for traffic (every read re-arms, every write too); manual for the
        # error, which the library fires once and the binding re-attaches.
        for code, manual in ((NOTIFY_RECEIVED, False), (NOTIFY_TX_EMPTY, False),
                             (NOTIFY_ERROR, True)):
            self._events[code] = Event(manual)
            self._lib.TavrelCOMAttachEvent(handle, code, self._events[code].handle)
        self._handle = handle

    @property
    def max_line(self) -> int:
        """Lines longer than this (at least the queue's 4096 bytes) come in pieces this long."""
        return self._max_line

    @max_line.setter
    def max_line(self, length: int) -> None:
        if length < QUEUE_CAPACITY:
            raise ValueError("max_line must be at least %d" % QUEUE_CAPACITY)
        self._max_line = length

    # -- life cycle ---------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._handle is None

    def close(self) -> None:
        """Stops the port's workers and releases it; queued bytes are lost. Idempotent, and
        safe from any thread: calls blocked on the port raise PortClosed."""
        with self._state:
            handle = self._handle
            if handle is None:
                return
            self._handle = None
            self._users += 1  # the events go only after the library let go of them
            for waiter in self._waiters:
                waiter.wake()
        try:
            self._lib.TavrelCOMClose(handle)
        finally:
            self._leave()

    def __enter__(self) -> "Port":
        self._check()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            if getattr(self, "_handle", None) is not None:
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return "<tavrelcom.Port %s%s>" % (self.device, " closed" if self.closed else "")

    def _check(self) -> int:
        handle = self._handle
        if handle is None:
            raise PortClosed("I/O operation on a closed port")
        return handle

    def _enter(self) -> int:
        """Counts a call in (the events stay while it is); the cancel_read() count it began at."""
        with self._state:
            if self._handle is None:
                raise PortClosed("I/O operation on a closed port")
            self._users += 1
            return self._cancels

    def _leave(self) -> None:
        with self._state:
            self._users -= 1
            if self._users or self._handle is not None:
                return
            events, self._events = self._events, {}
            spare, self._spare = self._spare, []
        for event in events.values():
            event.close()
        for waiter in spare:
            waiter.close()

    def _waiter(self) -> Waiter:
        with self._state:
            waiter = self._spare.pop() if self._spare else Waiter()
            self._waiters.add(waiter)
        return waiter

    def _done_waiting(self, waiter: Waiter) -> None:
        with self._state:
            self._waiters.discard(waiter)
            waiter.rearm()
            self._spare.append(waiter)

    def _wake_others(self, waiter: Optional[Waiter]) -> None:
        # A reader that took bytes may have taken the arrival's signal from another one
        # waiting for bytes still queued: that one looks again.
        if len(self._waiters) > (waiter is not None):
            with self._state:
                for other in self._waiters:
                    if other is not waiter:
                        other.wake()

    def _ended(self, cancels: Optional[int]) -> bool:
        """Raises PortClosed once the port was closed; True when cancel_read() was called
        since cancels (None: the call is not a read)."""
        if self._handle is None:
            raise PortClosed("%s: the port was closed while waiting" % self.device)
        return cancels is not None and self._cancels != cancels

    def _wait(self, codes: Tuple[int, ...], waiter: Waiter, left: Optional[float]) -> None:
        if _library.IS_WINDOWS:
            wait_slice(self._events[codes[0]], waiter, left)
            return
        fds = self._fds.get(codes)
        if fds is None:
            fds = self._fds[codes] = tuple(self._events[code].fileno() for code in codes)
        waiter.wait(fds, left)

    def _wait_for(self, ready: Callable[[], bool], codes: Tuple[int, ...],
                  timeout: Optional[float], cancels: Optional[int] = None) -> bool:
        """Waits on the events of codes until ready() holds (True), time runs out or
        cancel_read() is called (False), or the port is closed (PortClosed)."""
        deadline = deadline_of(timeout)
        begun = self._enter()
        if cancels is None and NOTIFY_RECEIVED in codes:
            cancels = begun
        waiter = self._waiter()
        try:
            while True:
                waiter.rearm()
                if ready():
                    return True
                if self._ended(cancels):
                    return False
                left = remaining(deadline)
                if left is not None and left <= 0:
                    return False
                self._wait(codes, waiter, left)
        finally:
            self._done_waiting(waiter)
            self._leave()

    # -- writing ------------------------------------------------------------

    def write(self, data: TextLike, timeout: Optional[float] = WRITE_TIMEOUT) -> None:
        """Queues text (str, encoded with self.encoding, or bytes) without adding a line end.
        Waits up to timeout seconds for room (0: not at all); raises QueueFull when there was
        none, and PortError (109) once the far end has gone."""
        self._check()
        self._queue(encode_text(data, self.encoding, "text"), timeout)

    def write_line(self, text: TextLike, timeout: Optional[float] = WRITE_TIMEOUT) -> None:
        """write(text + line_end)."""
        self._check()
        self._queue(self._line_of(text), timeout)

    def write_binary(self, data: Union[bytes, bytearray, memoryview],
                     timeout: Optional[float] = WRITE_TIMEOUT) -> None:
        """Queues raw bytes (any values). Waits up to timeout seconds for room (0: not at all);
        raises QueueFull when there was none, and PortError (109) once the far end has gone."""
        self._check()
        self._queue(bytes(memoryview(data)), timeout)

    def _line_of(self, text: TextLike) -> bytes:
        return (encode_text(text, self.encoding, "text")
                + encode_text(self.line_end, self.encoding, "line end"))

    def _queue(self, raw: bytes, timeout: Optional[float]) -> None:
        # Up to a queue's worth goes all or nothing. More goes in queue-sized pieces, in
        # order, each waiting for the queue to run empty; the time-out then bounds each wait,
        # so a long write fails part-way only when the port stopped taking bytes.
        deadline = deadline_of(timeout)
        if timeout == 0 and len(raw) > QUEUE_CAPACITY:
            raise QueueFull("%s: %d bytes do not fit in the %d-byte transmit queue at once; "
                            "nothing queued" % (self.device, len(raw), QUEUE_CAPACITY))
        self._enter()
        waiter: Optional[Waiter] = None
        left = remaining(deadline)
        if not self._writing.acquire(timeout=-1 if left is None else left):
            self._leave()
            raise QueueFull("%s: another write held the transmit queue; nothing queued"
                            % self.device)
        try:
            self._refuse_if_gone()
            empty = self._events[NOTIFY_TX_EMPTY]
            queued = 0
            while queued < len(raw) or not raw:
                piece = raw[queued:queued + QUEUE_CAPACITY]
                empty.reset()  # before the attempt: a drain after it is seen
                if self._lib.TavrelCOMWriteBinary(self._handle, piece, len(piece)):
                    queued += len(piece)
                    deadline = deadline_of(timeout)
                    if not raw:
                        return
                    continue
                self._ended(None)
                left = remaining(deadline)
                if left is not None and left <= 0:
                    raise QueueFull("%s: transmit queue full; %d of %d bytes queued"
                                    % (self.device, queued, len(raw)), queued)
                if waiter is None:
                    waiter = self._waiter()
                    continue  # the next attempt comes after the waiter was armed
                self._wait((NOTIFY_TX_EMPTY, NOTIFY_ERROR), waiter, left)
                waiter.rearm()
                self._refuse_if_gone()
        finally:
            self._writing.release()
            if waiter is not None:
                self._done_waiting(waiter)
            self._leave()

    def _refuse_if_gone(self) -> None:
        # As pyserial raises on a write to a device that is gone; `error` still tells it.
        with self._io:
            if self._events[NOTIFY_ERROR].is_set():
                self._note_error()
            broken = self._broken
        if broken:
            raise PortError(ERROR_BROKEN_PIPE)

    # -- reading ------------------------------------------------------------

    def read_line(self, timeout: Optional[float] = None,
                  errors: Optional[str] = None) -> Optional[str]:
        """The next line without its line end (CR, LF or a run of them, so an empty line is no
        line), decoded with self.encoding and errors (default self.errors); None when none came
        within timeout seconds or cancel_read() was called. A line that does not decode raises
        UndecodableLine, which holds its bytes."""
        raw = self._read(self._take_line, timeout)
        return None if raw is None else decode_line(raw, self.encoding, errors or self.errors)

    def read_binary(self, max: int, timeout: Optional[float] = None) -> bytes:
        """Raw bytes: up to max, waiting up to timeout seconds for all of them
        (0: what is queued now); fewer when time ran out or cancel_read() was called."""
        self._check()
        take, partial = self._block_taker(max)
        got = self._read(take, timeout, partial)
        return b"" if got is None else got

    def _block_taker(self, max: int) -> Tuple[Taker[bytes], Callable[[], bytes]]:
        """What a block read takes on each attempt (the block once max bytes are
        there, else None) and what it gives when time runs out."""
        if max < 0:
            raise ValueError("max must be at least 0")
        out = bytearray()

        def take() -> Optional[bytes]:
            if len(out) < max:
                out.extend(self._take_bytes(max - len(out)))
            return bytes(out) if len(out) == max else None

        return take, lambda: bytes(out)

    def lines(self, timeout: Optional[float] = None) -> Iterator[str]:
        """Iterates over lines as they come; ends when none came within timeout seconds."""
        while True:
            line = self.read_line(timeout)
            if line is None:
                return
            yield line

    def query(self, text: TextLike, timeout: Optional[float] = 2.0) -> str:
        """write_line(text), then the reply line; TimeoutError when none came in time.

        Queries from several threads take turns, so each gets the reply to its own question
        (a read_line in another thread meanwhile may still take it).
        An empty reply line is no line (runs of line ends are one line end): query waits for
        a line with text and raises TimeoutError when only a bare line end came. A reply that
        comes after its query's time-out is what the next read gets."""
        deadline = deadline_of(timeout)
        raw = self._line_of(text)  # refused text raises before anything is sent
        cancels = self._enter()
        try:
            left = remaining(deadline)
            if not self._asking.acquire(timeout=-1 if left is None else left):
                raise TimeoutError("%s: no turn to ask %r within %s s"
                                   % (self.device, text, timeout))
            try:
                if self._ended(cancels):
                    raise TimeoutError("%s: %r not asked: the read was cancelled"
                                       % (self.device, text))
                self._queue(raw, remaining(deadline))
                reply = self._read(self._take_line, remaining(deadline), cancels=cancels)
            finally:
                self._asking.release()
        finally:
            self._leave()
        if reply is None:
            raise TimeoutError("%s: no reply to %r within %s s" % (self.device, text, timeout))
        return decode_line(reply, self.encoding, self.errors)

    def cancel_read(self) -> None:
        """Ends the reads blocked now, in any thread or task (read_line gives None, read_binary
        what it got, query raises TimeoutError, wait_received gives False); later reads wait as
        usual."""
        with self._state:
            self._cancels += 1
            for waiter in self._waiters:
                waiter.wake()

    def _read(self, take: Taker[T], timeout: Optional[float],
              partial: Optional[Callable[[], T]] = None,
              cancels: Optional[int] = None) -> Optional[T]:
        deadline = deadline_of(timeout)
        begun = self._enter()
        cancels = begun if cancels is None else cancels
        # Known to the other readers before the first look, so one that takes the
        # arrival's signal wakes this one.
        waiter = None if timeout == 0 else self._waiter()
        try:
            while True:
                over, result = self._look(take, partial, waiter, cancels, deadline)
                if over:
                    return result
                self._wait((NOTIFY_RECEIVED, NOTIFY_ERROR), waiter, result)
        finally:
            if waiter is not None:
                self._done_waiting(waiter)
            self._leave()

    def _look(self, take: Taker[T], partial: Optional[Callable[[], T]],
              waiter: Optional[Waiter], cancels: int,
              deadline: Optional[float]) -> Tuple[bool, Any]:
        """One look of a read: (True, its result) when the read is over, else (False, the
        seconds left to wait, None for no limit). No waiter: a read that does not wait."""
        if waiter is not None:
            waiter.rearm()
        got = self._attempt(take, partial)
        if got is not None:
            self._wake_others(waiter)
            return True, got
        left = remaining(deadline)
        if self._ended(cancels) or waiter is None or (left is not None and left <= 0):
            return True, partial() if partial else None
        return False, left

    def _attempt(self, take: Taker[T], partial: Optional[Callable[[], T]] = None) -> Optional[T]:
        # The received event is reset before every attempt, so an arrival after
        # an empty attempt always ends the wait.
        with self._io:
            self._events[NOTIFY_RECEIVED].reset()
            got = take()
            if got is not None:
                return got
            if self._events[NOTIFY_ERROR].is_set():
                self._note_error()
            if not self._broken:
                return None
            # Nothing more can come; every byte that did was read first.
            rest = partial() if partial else None
        if rest:
            return rest
        raise PortError(ERROR_BROKEN_PIPE)

    def _take_line(self) -> Optional[bytes]:
        """Under the lock: one line as bytes, or None when no complete line is queued."""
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

    def _split_held(self) -> Optional[bytes]:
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

    def _read_block(self, capacity: int) -> int:
        return self._lib.TavrelCOMReadBinary(self._handle, self._block, capacity)

    def _take_bytes(self, wanted: int) -> bytes:
        if self._rx:
            got = bytes(self._rx[:wanted])
            del self._rx[:wanted]
            return got
        n = self._read_block(min(wanted, QUEUE_CAPACITY))
        return ctypes.string_at(self._block, n)

    # -- asyncio --------------------------------------------------------------

    async def read_line_async(self, timeout: Optional[float] = None,
                              errors: Optional[str] = None) -> Optional[str]:
        """read_line for asyncio: waits in the event loop, not in a thread (natively). Any
        number of tasks may wait on one port."""
        raw = await self._read_async(self._take_line, timeout)
        return None if raw is None else decode_line(raw, self.encoding, errors or self.errors)

    async def read_binary_async(self, max: int, timeout: Optional[float] = None) -> bytes:
        """read_binary for asyncio."""
        self._check()
        take, partial = self._block_taker(max)
        got = await self._read_async(take, timeout, partial)
        return b"" if got is None else got

    async def _read_async(self, take: Taker[T], timeout: Optional[float],
                          partial: Optional[Callable[[], T]] = None) -> Optional[T]:
        self._check()
        loop = asyncio.get_running_loop()
        if _library.IS_WINDOWS:
            # Windows events have no descriptor for the loop to watch.
            return await loop.run_in_executor(None, self._read, take, timeout, partial)
        deadline = deadline_of(timeout)
        cancels = self._enter()
        waiter = self._waiter()
        # Copies of the events' descriptors: a loop watches each descriptor for one reader,
        # and several tasks may wait on this port.
        fds: List[int] = []
        try:
            fds = [os.dup(self._events[code].fileno()) for code in (NOTIFY_RECEIVED, NOTIFY_ERROR)]
            fds.append(waiter.fileno())
            while True:
                over, result = self._look(take, partial, waiter, cancels, deadline)
                if over:
                    return result
                await _readable(loop, fds, result)
        finally:
            for fd in fds[:2]:
                os.close(fd)
            self._done_waiting(waiter)
            self._leave()

    # -- control ------------------------------------------------------------

    def abort(self) -> None:
        """Drops all output not yet sent (a write held by flow control too) and sends one ESC."""
        self._lib.TavrelCOMAbort(self._check())

    def set_params(self, baud: int, flow: Union[Flow, int] = Flow.XONXOFF) -> None:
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
    def baud(self) -> int:
        """The baud rate in force: 9600 after the open, 19200 when the identification fell back
        to it, else what set_params last set."""
        return self._info(INFO_BAUD)

    @property
    def flow(self) -> Flow:
        """The flow control in force, a Flow."""
        return Flow(self._info(INFO_FLOW))

    @property
    def in_waiting(self) -> int:
        """Bytes received and not yet read."""
        # With the part of a long line the binding holds while putting it together.
        with self._io:
            return self._info(INFO_RECEIVE_QUEUED) + len(self._rx)

    @property
    def out_waiting(self) -> int:
        """Bytes written and not yet sent, a write the device has not finished included."""
        return self._info(INFO_TRANSMIT_QUEUED)

    def reset_input_buffer(self) -> None:
        """Throws away every byte received and not yet read, in the driver too; sends nothing.
        The next arrival is announced as a new one."""
        with self._io:
            self._lib.TavrelCOMDiscardInput(self._check())
            self._rx.clear()

    def _info(self, selector: int) -> int:
        return self._lib.TavrelCOMGetInfo(self._check(), selector)

    @property
    def error(self) -> Optional[PortError]:
        """The first transfer error since the last look, as a PortError (winerror:
        the Win32 code), cleared by looking; None when nothing failed."""
        self._enter()
        try:
            with self._io:
                self._note_error()
                code, self._latched = self._latched, 0
        finally:
            self._leave()
        return PortError(code) if code else None

    def _note_error(self) -> None:
        # Under the lock. The library fires the error event once and detaches it:
        # re-attach, then fetch, so a failure after the fetch fires again.
        if self._handle is None:
            return  # closed meanwhile: the library would answer "bad handle"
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

    def fileno(self) -> int:
        """Natively: readable when bytes arrived (for selectors and event loops).
        Read until read_line(0) gives None before waiting again."""
        self._check()
        return self._events[NOTIFY_RECEIVED].fileno()

    def notification_fd(self, code: int) -> int:
        """Natively: the descriptor of the NOTIFY_RECEIVED, NOTIFY_TX_EMPTY or NOTIFY_ERROR
        event."""
        self._check()
        return self._events[code].fileno()

    def wait_received(self, timeout: Optional[float] = None) -> bool:
        """True when bytes arrived within timeout seconds; False when none did or
        cancel_read() was called."""
        self._check()
        received = self._events[NOTIFY_RECEIVED]
        return self._wait_for(received.is_set, (NOTIFY_RECEIVED,), timeout)

    def wait_tx_empty(self, timeout: Optional[float] = None) -> bool:
        """True once the transmit queue is empty (at once when it is), within timeout
        seconds."""
        self._check()
        empty = self._events[NOTIFY_TX_EMPTY]

        def drained() -> bool:
            if self._info(INFO_TRANSMIT_QUEUED):
                return False
            # Seen, as a wait sees an event; a write waiting for room may have been
            # waiting for the same signal, so it looks again.
            empty.reset()
            self._wake_others(None)
            return True

        return self._wait_for(drained, (NOTIFY_TX_EMPTY,), timeout)

    def wait_error(self, timeout: Optional[float] = None) -> Optional[PortError]:
        """The next transfer error (as `error` gives it) within timeout seconds, else None."""
        self._check()
        failed = self._events[NOTIFY_ERROR]
        if self._wait_for(lambda: bool(self._latched) or failed.is_set(), (NOTIFY_ERROR,),
                          timeout):
            return self.error
        return None

    def attach_messages(self, target: Union[MessageTarget, int, None], message: int,
                        codes: int) -> None:
        """Posts message `message` to target (a MessageTarget, or a window handle
        on Windows) for the NOTIFY_ codes in codes (0: messages off)."""
        self._check()
        window = target.handle if isinstance(target, MessageTarget) else target
        if not self._lib.TavrelCOMAttachMsg(self._handle, window, message, codes):
            raise ValueError("the library refused the message target")


async def _readable(loop: asyncio.AbstractEventLoop, fds: List[int],
                    left: Optional[float]) -> None:
    """Waits in loop until one of fds is readable or left seconds passed."""
    ready: "asyncio.Future[None]" = loop.create_future()

    def wake() -> None:
        if not ready.done():
            ready.set_result(None)

    for fd in fds:
        loop.add_reader(fd, wake)
    try:
        await asyncio.wait_for(ready, left)
    except asyncio.TimeoutError:
        pass
    finally:
        for fd in fds:
            loop.remove_reader(fd)

