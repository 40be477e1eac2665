"""Resource names: the serial ports the port listing knows, and what a name opens."""

import json
import os
import shutil
import subprocess
import sys

import tavrelcom
from pyvisa import constants, logger, rname

_TOOL = "tavrel-ports.exe" if sys.platform == "win32" else "tavrel-ports"
# A listing that takes longer than this is given up (it opens each port once to see whether
# another program holds it).
_LISTING_SECONDS = 20


def listing_tool():
    """The port listing's path: on PATH, else beside the library (a Windows package, a build
    tree, an installed tree's bin/); None when there is none."""
    found = shutil.which(_TOOL)
    if found:
        return found
    try:
        library = tavrelcom.library_path()
    except OSError:
        return None
    if os.sep not in library:
        return None  # found by the loader's search: no folder to look beside
    here = os.path.dirname(os.path.abspath(library))
    for folder in (here, os.path.join(here, "tools", "ports"), os.path.join(here, "..", "bin"),
                   os.path.join(here, "..", "..", "bin")):
        candidate = os.path.join(folder, _TOOL)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
    return None


def resource_names(entries):
    """ASRL<n>::INSTR for each COM number that reaches a port; a port no number reaches by its
    device name, where that makes a resource name PyVISA parses back to the same device."""
    numbers, devices = set(), []
    for entry in entries:
        routes = [route["com"] for route in entry.get("routes", []) if route.get("openable", True)]
        numbers.update(routes)
        device = entry.get("device", "")
        if not routes and device and board_of("ASRL%s::INSTR" % device) == device:
            devices.append("ASRL%s::INSTR" % device)
    return tuple(["ASRL%d::INSTR" % n for n in sorted(numbers)] + sorted(set(devices)))


def list_ports():
    """The port listing's entries (its JSON), or [] when it cannot be run."""
    tool = listing_tool()
    if tool is None:
        logger.debug("tavrel: no %s on PATH or beside the library: no resources listed", _TOOL)
        return []
    try:
        done = subprocess.run([tool, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=_LISTING_SECONDS, check=True)
        return json.loads(done.stdout.decode("utf-8", "replace"))
    except (OSError, subprocess.SubprocessError, ValueError) as error:
        logger.debug("tavrel: %s --json failed: %s", tool, error)
        return []


def board_of(resource_name):
    """The board part of an ASRL INSTR name ("5", "COM23", "/dev/ttyUSB0"), else None."""
    try:
        parsed = rname.parse_resource_name(resource_name)
    except rname.InvalidResourceName:
        return None
    if parsed.interface_type_const != constants.InterfaceType.asrl or \
            parsed.resource_class != "INSTR":
        return None
    return parsed.board


def port_of(board):
    """What tavrelcom.open takes for a board: a COM number for digits, else the name."""
    return int(board) if board.isdigit() else board
