"""Finding and loading the TavrelCOM library, and the C prototypes of its calls."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys

IS_WINDOWS = sys.platform == "win32"
POINTER_BITS = struct.calcsize("P") * 8
ARCH_FOLDER = "x64" if POINTER_BITS == 64 else "x86"

_loaded = None  # (library, path) once a load succeeded


class LibraryNotFound(OSError):
    """No TavrelCOM library could be loaded; the message lists every place tried."""


class TavrelCOMMessage(ctypes.Structure):
    _fields_ = [
        ("message", ctypes.c_uint),
        ("wParam", ctypes.c_ulong),
        ("lParam", ctypes.c_long),
    ]


def _file_bits(path: str) -> "int | None":
    """32 or 64 for an ELF or PE image, None when the file says neither."""
    try:
        with open(path, "rb") as image:
            head = image.read(64)
            if head[:4] == b"\x7fELF":
                return {1: 32, 2: 64}.get(head[4])
            if head[:2] == b"MZ" and len(head) >= 64:
                image.seek(struct.unpack_from("<I", head, 60)[0])
                pe = image.read(6)
                if pe[:4] == b"PE\0\0":
                    machine = struct.unpack_from("<H", pe, 4)[0]
                    return {0x14C: 32, 0x8664: 64, 0xAA64: 64}.get(machine)
    except OSError:
        return None
    return None


def _candidates() -> "list[tuple[str, str]]":
    """(description, path or name) in the order they are tried."""
    found = []
    explicit = os.environ.get("TAVRELCOM_LIBRARY")
    if explicit:
        return [("TAVRELCOM_LIBRARY", explicit)]
    here = os.path.dirname(os.path.abspath(__file__))
    if IS_WINDOWS:
        # A wheel holds both builds, x86/ and x64/; the one of this Python's width first.
        found.append(("inside the package", os.path.join(here, ARCH_FOLDER, "TavrelCOM.dll")))
        found.append(("inside the package", os.path.join(here, "TavrelCOM.dll")))
        found.append(("the system's", "TavrelCOM.dll"))
    else:
        shipped = sorted(name for name in os.listdir(here) if name.startswith("libTavrelCOM.so"))
        for name in shipped:
            found.append(("inside the package", os.path.join(here, name)))
        system = ctypes.util.find_library("TavrelCOM")
        if system:
            found.append(("the system's", system))
        found.append(("the system's", "libTavrelCOM.so"))
    return found


def _declare(lib: ctypes.CDLL) -> None:
    """Argument and result types, so pointers stay pointer-sized on 64-bit hosts."""
    P, U, I, S = ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_char_p
    calls = {
        "TavrelCOMOpen": ([U, S, S], P),
        "TavrelCOMClose": ([P], None),
        "TavrelCOMRead": ([P, P, U], I),
        "TavrelCOMReadBinary": ([P, P, U], U),
        "TavrelCOMWrite": ([P, S], I),
        "TavrelCOMWriteBinary": ([P, P, U], I),
        "TavrelCOMAbort": ([P], None),
        "TavrelCOMSetParam": ([P, U, U], I),
        "TavrelCOMAttachEvent": ([P, U, P], I),
        "TavrelCOMAttachMsg": ([P, P, U, U], I),
        "TavrelCOMGetError": ([P], U),
        "TavrelCOMOpenDevice": ([S, S, S], P),
        "TavrelCOMOpenError": ([], U),
        "TavrelCOMGetInfo": ([P, U], U),
        "TavrelCOMDiscardInput": ([P], I),
    }
    if not IS_WINDOWS:
        calls.update({
            "TavrelCOMEventCreate": ([I], P),
            "TavrelCOMEventWait": ([P, U], I),
            "TavrelCOMEventReset": ([P], None),
            "TavrelCOMEventFd": ([P], I),
            "TavrelCOMEventClose": ([P], None),
            "TavrelCOMTargetCreate": ([], P),
            "TavrelCOMTargetGet": ([P, U, ctypes.POINTER(TavrelCOMMessage)], I),
            "TavrelCOMTargetFd": ([P], I),
            "TavrelCOMTargetClose": ([P], None),
        })
    for name, (arguments, result) in calls.items():
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = result


def load() -> ctypes.CDLL:
    """The loaded library (loading it on first use); raises LibraryNotFound."""
    global _loaded
    if _loaded is not None:
        return _loaded[0]
    tried = []
    for where, path in _candidates():
        bits = _file_bits(path) if os.path.sep in path else None
        if bits is not None and bits != POINTER_BITS:
            tried.append("%s (%s): a %d-bit library, this Python is %d-bit"
                         % (path, where, bits, POINTER_BITS))
            continue
        try:
            # The DLL's calls are __stdcall: WinDLL on Windows, CDLL elsewhere.
            lib = ctypes.WinDLL(path) if IS_WINDOWS else ctypes.CDLL(path)
            _declare(lib)
        except (OSError, AttributeError) as error:
            tried.append("%s (%s): %s" % (path, where, error))
            continue
        _loaded = (lib, path)
        return lib
    raise LibraryNotFound("no TavrelCOM library could be loaded for this %d-bit Python; tried:\n  %s\n"
                          "set TAVRELCOM_LIBRARY to the library's path"
                          % (POINTER_BITS, "\n  ".join(tried)))


def library_path() -> str:
    """The path or name the library was loaded from (loading it if needed)."""
    load()
    return _loaded[1]
