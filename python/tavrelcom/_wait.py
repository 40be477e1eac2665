"""Time-outs, and the waits of blocking calls that close() and cancel_read() can end."""

from __future__ import annotations

import math
import os
import select
import time
from typing import Any, Dict, Optional, Tuple

from . import _library

INFINITE = 0xFFFFFFFF
# poll() takes a C int of milliseconds; longer waits go in turns.
_POLL_MS_MAX = 0x7FFFFFFF
# Windows events have no descriptor to poll: waits there go in slices, so that
# a wake-up (and Ctrl-C) is seen.
WINDOWS_SLICE_MS = 50


def deadline_of(timeout: Optional[float]) -> Optional[float]:
    """The monotonic moment a time-out in seconds ends; None for no limit (None or inf).
    Raises ValueError for a negative time-out or NaN."""
    if timeout is None:
        return None
    if timeout != timeout:
        raise ValueError("timeout must be None or a number of seconds, not NaN")
    if timeout < 0:
        raise ValueError("timeout must be None or at least 0")
    if timeout == math.inf:
        return None
    return time.monotonic() + timeout


def remaining(deadline: Optional[float]) -> Optional[float]:
    """Seconds left until deadline (None: no limit), never below 0."""
    return None if deadline is None else max(0.0, deadline - time.monotonic())


def milliseconds(seconds: float) -> int:
    """Seconds as whole milliseconds for a library wait, rounded up, below INFINITE."""
    return max(0, min(INFINITE - 1, int(math.ceil(seconds * 1000))))


def poll_ms(left: Optional[float]) -> Optional[int]:
    """A poll() time-out for left seconds (None: no limit), rounded up, within a C int."""
    if left is None:
        return None
    return max(1, min(_POLL_MS_MAX, int(math.ceil(left * 1000))))


class Waiter:
    """One blocked call's own wake-up: natively a pipe that only its owner drains, so a
    wake-up meant for it is never taken by another call waiting on the same port."""

    __slots__ = ("_read", "_write", "woken", "_pollers")

    def __init__(self) -> None:
        self.woken = False
        self._pollers: Dict[Tuple[int, ...], Any] = {}  # kept: a waiter serves one port
        self._read = self._write = -1
        if not _library.IS_WINDOWS:
            self._read, self._write = os.pipe()
            os.set_blocking(self._read, False)
            os.set_blocking(self._write, False)

    def fileno(self) -> int:
        return self._read

    def wake(self) -> None:
        """Ends the owner's current wait, or its next one."""
        self.woken = True
        if self._write >= 0:
            try:
                os.write(self._write, b"\0")
            except BlockingIOError:
                pass  # the pipe holds a wake-up already

    def rearm(self) -> None:
        """Forgets earlier wake-ups; the owner looks at its conditions after this."""
        if not self.woken:
            return
        self.woken = False
        if self._read >= 0:
            try:
                while os.read(self._read, 64):
                    pass
            except BlockingIOError:
                pass

    def wait(self, fds: Tuple[int, ...], left: Optional[float]) -> None:
        """Natively: waits until one of fds or this waiter is readable, or left seconds
        passed."""
        poller = self._pollers.get(fds)
        if poller is None:
            poller = self._pollers[fds] = select.poll()
            for fd in fds + (self._read,):
                poller.register(fd, select.POLLIN)
        # poll() is interrupted by signals, so Ctrl-C reaches the caller.
        poller.poll(poll_ms(left))

    def close(self) -> None:
        self._pollers.clear()
        for fd in (self._read, self._write):
            if fd >= 0:
                os.close(fd)
        self._read = self._write = -1


def wait_slice(event, waiter: Waiter, left: Optional[float]) -> None:
    """On Windows: one slice of a wait on event (an Event), so the waiter's wake-up is seen."""
    if waiter.woken:
        return
    ms = WINDOWS_SLICE_MS if left is None else min(WINDOWS_SLICE_MS, milliseconds(left))
    if event.wait_ms(ms):
        # The wait took an automatic event's signal: put it back for the look that follows.
        event._kernel32.SetEvent(event.handle)
