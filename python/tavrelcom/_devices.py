"""Port names: what the library is given, which device a name reaches, and how a refused
open is worded."""

from __future__ import annotations

import os
import re
import threading
import weakref
from typing import Optional, Tuple, Type, Union

from . import _library
from ._errors import (ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME,
                      ERROR_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TIMEOUT, IdentificationFailed,
                      InvalidPortName, OpenFailed, PortBusy, PortNotFound, win32_text)

PortName = Union[int, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# A COM port's name, which gives Port.number.
COM_NAME = re.compile(r"(?:\\\\\.\\)?com([0-9]+)\Z", re.IGNORECASE)

# The ports this process has open, so a busy port held here is named as such.
_open_here: "weakref.WeakSet[object]" = weakref.WeakSet()
# Opens on other threads add to the set while a failed open looks through it.
_open_here_lock = threading.Lock()


def device_of(port: PortName) -> Tuple[bytes, str]:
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


def com_number(shown: str) -> Optional[int]:
    """The COM number a name gives (COM23, \\\\.\\COM23), None for a path."""
    com = COM_NAME.match(shown)
    return int(com.group(1)) if com else None


def identity(shown: str) -> str:
    """What a name reaches, so two names of one port compare equal: natively the device's
    real path (COMn through TAVRELCOM_COM<n> or /dev/ttyS<n-1>), on Windows COMn."""
    number = com_number(shown)
    if _library.IS_WINDOWS:
        return "COM%d" % number if number is not None else shown.upper()
    if number is not None:
        shown = os.environ.get("TAVRELCOM_COM%d" % number) or (
            "/dev/ttyS%d" % (number - 1) if number > 0 else shown)
    return os.path.realpath(shown)


def opened_here(port: object) -> None:
    """Notes an open Port of this process."""
    with _open_here_lock:
        _open_here.add(port)


def held_here(shown: str) -> bool:
    """True when a Port of this process that is not closed reaches the same device."""
    wanted = identity(shown)
    with _open_here_lock:
        ports = list(_open_here)
    return any(not held.closed and identity(held.device) == wanted  # type: ignore[attr-defined]
               for held in ports)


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
_HELD_HERE = "access denied: this program has it open already (a Port not yet closed)"


def open_failure(shown: str, code: int, name: object, trailer: object) -> OpenFailed:
    """The exception for an open the library refused with code."""
    kind: Type[OpenFailed]
    kind, reason = _OPEN_FAILURES.get(code, (OpenFailed, "cannot open: " + win32_text(code)))
    if kind is PortBusy and held_here(shown):
        reason = _HELD_HERE
    if kind is IdentificationFailed:
        reason += " (%s)" % ", ".join("%s %r" % (what, value) for what, value in
                                     (("name", name), ("trailer", trailer)) if value is not None)
    return kind("%s: %s" % (shown, reason), code, shown)
