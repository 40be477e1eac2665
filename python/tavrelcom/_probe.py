"""Why an open failed: the library only answers NULL, so the binding looks at
the port the way the library opens it."""

import errno
import os
import sys

from ._errors import OpenFailed, PortBusy, PortNotFound


def _device_path(port):
    """The library's mapping: TAVRELCOM_COM<n>, else /dev/ttyS<n-1>; COM0 has no default."""
    variable = "TAVRELCOM_COM%d" % port
    mapped = os.environ.get(variable)
    if mapped is not None:
        return mapped, "%s=%s" % (variable, mapped)
    if port == 0:
        return None, "%s is not set" % variable
    path = "/dev/ttyS%d" % (port - 1)
    return path, "%s is not set, default %s" % (variable, path)


def _probe_posix(port):
    import fcntl
    path, how = _device_path(port)
    if path is None:
        return PortNotFound, how
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        detail = "%s: %s" % (how, error.strerror)
        if error.errno in (errno.ENOENT, errno.ENXIO, errno.ENODEV, errno.ENOTDIR):
            return PortNotFound, detail
        if error.errno == errno.EBUSY:
            return PortBusy, detail
        return OpenFailed, detail
    try:
        if not os.isatty(fd):
            return PortNotFound, how + ": not a serial device"
        try:
            # The library holds this lock while a port is open, in any process.
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return PortBusy, how + ": another program has it open"
        return OpenFailed, how + ": the port is free; line settings refused or start-up failed"
    finally:
        os.close(fd)


def _probe_windows(port):
    import ctypes
    from ctypes import wintypes
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.CreateFileW.restype = wintypes.HANDLE
    kernel32.CreateFileW.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD,
                                     ctypes.c_void_p, wintypes.DWORD, wintypes.DWORD,
                                     wintypes.HANDLE]
    kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    name = "\\\\.\\COM%d" % port
    handle = kernel32.CreateFileW(name, 0xC0000000, 0, None, 3, 0, None)
    if handle != wintypes.HANDLE(-1).value:
        kernel32.CloseHandle(handle)
        return OpenFailed, name + ": the port is free; line settings refused or start-up failed"
    code = ctypes.get_last_error()
    detail = "%s: %s" % (name, ctypes.FormatError(code).strip())
    if code in (2, 3, 123):
        return PortNotFound, detail
    if code in (5, 32):
        return PortBusy, detail
    return OpenFailed, detail


def probe(port):
    """(exception class, detail) for a port the library could not open."""
    return _probe_windows(port) if sys.platform == "win32" else _probe_posix(port)
