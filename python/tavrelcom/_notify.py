"""Notification targets: events (pollable natively) and, natively, message targets."""

import ctypes
import io
import math
import time

from . import _library

INFINITE = 0xFFFFFFFF
# Windows events have no descriptor to poll; waits there go in slices so that
# Ctrl-C is seen.
_WINDOWS_SLICE_MS = 100


def _milliseconds(seconds):
    return max(0, min(INFINITE - 1, int(math.ceil(seconds * 1000))))


def deadline_of(timeout):
    """The monotonic moment a time-out in seconds ends (None: never)."""
    if timeout is None:
        return None
    if timeout < 0:
        raise ValueError("timeout must be None or at least 0")
    return time.monotonic() + timeout


def remaining(deadline):
    """Seconds left until deadline (None: no limit), never below 0."""
    return None if deadline is None else max(0.0, deadline - time.monotonic())


class Event:
    """An event the library signals; natively its fileno() is readable while it is."""

    def __init__(self, manual_reset=False):
        self._lib = _library.load()
        if _library.IS_WINDOWS:
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
            kernel32.CreateEventW.restype = ctypes.c_void_p
            kernel32.CreateEventW.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_void_p]
            for name in ("WaitForSingleObject", "ResetEvent", "CloseHandle"):
                getattr(kernel32, name).argtypes = [ctypes.c_void_p] + (
                    [ctypes.c_uint] if name == "WaitForSingleObject" else [])
            self._kernel32 = kernel32
            self.handle = kernel32.CreateEventW(None, int(manual_reset), 0, None)
        else:
            self.handle = self._lib.TavrelCOMEventCreate(int(manual_reset))
        if not self.handle:
            raise OSError("cannot create an event")
        self.manual_reset = manual_reset

    def fileno(self):
        if _library.IS_WINDOWS:
            raise io.UnsupportedOperation("Windows events have no file descriptor")
        return self._lib.TavrelCOMEventFd(self.handle)

    def is_set(self):
        """True while signalled; an automatic-reset event is reset by asking."""
        return self._wait_ms(0)

    def _wait_ms(self, ms):
        if _library.IS_WINDOWS:
            return self._kernel32.WaitForSingleObject(self.handle, ms) == 0
        return self._lib.TavrelCOMEventWait(self.handle, ms) == 1

    def wait(self, timeout=None):
        """Waits up to timeout seconds (None: without limit); True when signalled."""
        deadline = deadline_of(timeout)
        if _library.IS_WINDOWS:
            while True:
                left = remaining(deadline)
                slice_ms = _WINDOWS_SLICE_MS if left is None else min(_WINDOWS_SLICE_MS,
                                                                      _milliseconds(left))
                if self._wait_ms(slice_ms):
                    return True
                if left is not None and left <= slice_ms / 1000:
                    return False
        import select
        poller = select.poll()
        poller.register(self.fileno(), select.POLLIN)
        while True:
            if self._wait_ms(0):
                return True
            left = remaining(deadline)
            if left is not None and left <= 0:
                return False
            # poll() is interrupted by signals, so Ctrl-C reaches the caller.
            poller.poll(None if left is None else _milliseconds(left))

    def reset(self):
        if _library.IS_WINDOWS:
            self._kernel32.ResetEvent(self.handle)
        else:
            self._lib.TavrelCOMEventReset(self.handle)

    def close(self):
        if self.handle:
            if _library.IS_WINDOWS:
                self._kernel32.CloseHandle(self.handle)
            else:
                self._lib.TavrelCOMEventClose(self.handle)
            self.handle = None


class MessageTarget:
    """Natively, what a window is on Windows: a queue of (message, code) posts,
    readable through fileno(). Pass it to Port.attach_messages."""

    def __init__(self):
        if _library.IS_WINDOWS:
            raise NotImplementedError("on Windows, pass a window handle to attach_messages")
        self._lib = _library.load()
        self.handle = self._lib.TavrelCOMTargetCreate()
        if not self.handle:
            raise OSError("cannot create a message target")

    def fileno(self):
        self._check()
        return self._lib.TavrelCOMTargetFd(self.handle)

    def get(self, timeout=None):
        """The oldest post as (message, code), waiting up to timeout seconds
        (None: without limit); None when nothing came."""
        self._check()
        deadline = deadline_of(timeout)
        out = _library.TavrelCOMMessage()
        while True:
            left = remaining(deadline)
            # Bounded slices keep Ctrl-C working during a wait without limit.
            ms = 200 if left is None else min(200, _milliseconds(left))
            if self._lib.TavrelCOMTargetGet(self.handle, ms, ctypes.byref(out)):
                return out.message, out.wParam
            if left is not None and left * 1000 <= ms:
                return None

    def _check(self):
        if not self.handle:
            raise ValueError("message target is closed")

    def close(self):
        if self.handle:
            self._lib.TavrelCOMTargetClose(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
