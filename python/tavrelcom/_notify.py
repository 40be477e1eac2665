"""Notification targets: events (pollable natively) and, natively, message targets."""

from __future__ import annotations

import ctypes
import io
from typing import Optional, Tuple

from . import _library
from ._wait import INFINITE, WINDOWS_SLICE_MS, deadline_of, milliseconds, poll_ms, remaining

__all__ = ["Event", "MessageTarget", "INFINITE", "deadline_of", "remaining"]


class Event:
    """An event the library signals; natively its fileno() is readable while it is.

    manual_reset: False, the event resets when a wait sees it; True, it stays signalled
    until reset()."""

    handle: Optional[int]

    def __init__(self, manual_reset: bool = False) -> None:
        self._lib = _library.load()
        if _library.IS_WINDOWS:
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
            kernel32.CreateEventW.restype = ctypes.c_void_p
            kernel32.CreateEventW.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_void_p]
            for name in ("WaitForSingleObject", "SetEvent", "ResetEvent", "CloseHandle"):
                getattr(kernel32, name).argtypes = [ctypes.c_void_p] + (
                    [ctypes.c_uint] if name == "WaitForSingleObject" else [])
            self._kernel32 = kernel32
            self.handle = kernel32.CreateEventW(None, int(manual_reset), 0, None)
        else:
            self.handle = self._lib.TavrelCOMEventCreate(int(manual_reset))
        if not self.handle:
            raise OSError("cannot create an event")
        self.manual_reset = manual_reset

    def fileno(self) -> int:
        """Natively: a descriptor that is readable while the event is signalled."""
        if _library.IS_WINDOWS:
            raise io.UnsupportedOperation("Windows events have no file descriptor")
        return self._lib.TavrelCOMEventFd(self.handle)

    def is_set(self) -> bool:
        """True while signalled; an automatic-reset event is reset by asking."""
        return self.wait_ms(0)

    def wait_ms(self, ms: int) -> bool:
        """One wait of up to ms milliseconds; True when signalled."""
        if _library.IS_WINDOWS:
            return self._kernel32.WaitForSingleObject(self.handle, ms) == 0
        return self._lib.TavrelCOMEventWait(self.handle, ms) == 1

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits up to timeout seconds (None: without limit); True when signalled."""
        deadline = deadline_of(timeout)
        if _library.IS_WINDOWS:
            while True:
                left = remaining(deadline)
                slice_ms = WINDOWS_SLICE_MS if left is None else min(WINDOWS_SLICE_MS,
                                                                     milliseconds(left))
                if self.wait_ms(slice_ms):
                    return True
                if left is not None and left <= slice_ms / 1000:
                    return False
        import select
        poller = select.poll()
        poller.register(self.fileno(), select.POLLIN)
        while True:
            if self.wait_ms(0):
                return True
            left = remaining(deadline)
            if left is not None and left <= 0:
                return False
            # poll() is interrupted by signals, so Ctrl-C reaches the caller.
            poller.poll(poll_ms(left))

    def reset(self) -> None:
        """Clears the signal."""
        if _library.IS_WINDOWS:
            self._kernel32.ResetEvent(self.handle)
        else:
            self._lib.TavrelCOMEventReset(self.handle)

    def close(self) -> None:
        """Destroys the event; detach it from every port first. Idempotent."""
        if self.handle:
            if _library.IS_WINDOWS:
                self._kernel32.CloseHandle(self.handle)
            else:
                self._lib.TavrelCOMEventClose(self.handle)
            self.handle = None


class MessageTarget:
    """Natively, what a window is on Windows: a queue of (message, code) posts,
    readable through fileno(). Pass it to Port.attach_messages."""

    handle: Optional[int]

    def __init__(self) -> None:
        if _library.IS_WINDOWS:
            raise NotImplementedError("on Windows, pass a window handle to attach_messages")
        self._lib = _library.load()
        self.handle = self._lib.TavrelCOMTargetCreate()
        if not self.handle:
            raise OSError("cannot create a message target")

    def fileno(self) -> int:
        """A descriptor that is readable while a post waits."""
        self._check()
        return self._lib.TavrelCOMTargetFd(self.handle)

    def get(self, timeout: Optional[float] = None) -> Optional[Tuple[int, int]]:
        """The oldest post as (message, code), waiting up to timeout seconds
        (None: without limit); None when nothing came."""
        self._check()
        deadline = deadline_of(timeout)
        out = _library.TavrelCOMMessage()
        while True:
            left = remaining(deadline)
            # Bounded slices keep Ctrl-C working during a wait without limit.
            ms = 200 if left is None else min(200, milliseconds(left))
            if self._lib.TavrelCOMTargetGet(self.handle, ms, ctypes.byref(out)):
                return out.message, out.wParam
            if left is not None and left * 1000 <= ms:
                return None

    def _check(self) -> None:
        if not self.handle:
            raise ValueError("message target is closed")

    def close(self) -> None:
        """Destroys the target; detach it from every port first. Idempotent."""
        if self.handle:
            self._lib.TavrelCOMTargetClose(self.handle)
            self.handle = None

    def __enter__(self) -> "MessageTarget":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
