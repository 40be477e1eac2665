"""Exceptions, and Win32 error codes worded as Windows words them."""

from __future__ import annotations

import errno
import sys
from typing import Optional

# The codes the library latches, with the text Windows gives them.
_TEXTS = {
    0: "The operation completed successfully.",
    2: "The system cannot find the file specified.",
    3: "The system cannot find the path specified.",
    5: "Access is denied.",
    6: "The handle is invalid.",
    8: "Not enough memory resources are available to process this command.",
    21: "The device is not ready.",
    31: "A device attached to the system is not functioning.",
    32: "The process cannot access the file because it is being used by another process.",
    87: "The parameter is incorrect.",
    109: "The pipe has been ended.",
    110: "The system cannot open the device or file specified.",
    123: "The filename, directory name, or volume label syntax is incorrect.",
    995: "The I/O operation has been aborted because of either a thread exit or an "
         "application request.",
    1168: "Element not found.",
    1460: "This operation returned because the timeout period expired.",
}

_ERRNO = {
    2: errno.ENOENT, 3: errno.ENOENT, 5: errno.EACCES, 6: errno.EBADF, 8: errno.ENOMEM,
    21: errno.EAGAIN, 31: errno.EIO, 32: errno.EBUSY, 87: errno.EINVAL, 109: errno.EPIPE,
    110: errno.ENODEV, 123: errno.EINVAL, 995: errno.ECANCELED, 1168: errno.ENODEV,
    1460: errno.ETIMEDOUT,
}


# The reasons TavrelCOMOpenError gives.
ERROR_FILE_NOT_FOUND = 2
ERROR_PATH_NOT_FOUND = 3
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_NAME = 123
ERROR_NOT_FOUND = 1168
ERROR_TIMEOUT = 1460


def win32_text(code: int) -> str:
    """The system's text for a Win32 error code."""
    if sys.platform == "win32":
        import ctypes
        return ctypes.FormatError(code).strip()
    return _TEXTS.get(code, "Unknown error %d." % code)


class TavrelCOMError(OSError):
    """Base of the binding's errors: an OSError carrying a Win32 code (winerror)."""

    winerror: int

    def __init__(self, message: str, winerror: int = 0) -> None:
        super().__init__(_ERRNO.get(winerror, errno.EIO) if winerror else None, message)
        self.winerror = winerror

    def __str__(self) -> str:
        if self.winerror:
            return "[WinError %d] %s" % (self.winerror, self.strerror)
        return str(self.strerror)


class PortError(TavrelCOMError):
    """A failed transfer the port latched (109: the far end went, 995: an abort cancelled a write)."""

    def __init__(self, code: int) -> None:
        super().__init__(win32_text(code), code)


class PortClosed(TavrelCOMError, ValueError):
    """The port is closed: a call after close(), or a blocking call that close() from another
    thread or task ended. Also a ValueError, as for a closed file."""


class OpenFailed(TavrelCOMError):
    """The port did not open; winerror is the library's reason (TavrelCOMOpenError)."""

    device: Optional[str]

    def __init__(self, message: str, winerror: int = 0, device: Optional[str] = None) -> None:
        super().__init__(message, winerror)
        self.device = device


class InvalidPortName(OpenFailed, ValueError):
    """No device can have this name (123): COM256, NUL, an empty name, a control character."""


class PortNotFound(OpenFailed):
    """No such port (2, or 3 for a path through a missing directory)."""


class PortBusy(OpenFailed):
    """Access denied (5): another program, or another open in this one, has the port; natively
    also a device this user may not open."""


class IdentificationFailed(OpenFailed):
    """The port opened, but the instrument did not identify as asked: `answered` is False when
    nothing answered the version query in time (1460), True when an instrument answered with
    another name or trailer (1168)."""

    @property
    def answered(self) -> bool:
        """True when an instrument answered, but not as asked; False when nothing answered."""
        return self.winerror == ERROR_NOT_FOUND


class QueueFull(TavrelCOMError):
    """A write did not fit in the transmit queue in time. Nothing of it was queued unless
    `queued` says otherwise: a write longer than the queue goes in pieces, and only one the
    port stopped taking (output held by the instrument) ends with some of it queued."""

    queued: int

    def __init__(self, message: str, queued: int = 0) -> None:
        super().__init__(message)
        self.queued = queued


class SettingsRefused(TavrelCOMError):
    """The device refused the line settings; the line is as it was."""


class UndecodableLine(UnicodeDecodeError):
    """A received line the port's encoding cannot decode (with errors="strict"). The line has
    been taken from the port; its bytes are `line` (also `object`), to decode as the caller
    sees fit."""

    @property
    def line(self) -> bytes:
        """The received line's bytes, without its line end."""
        return bytes(self.object)
