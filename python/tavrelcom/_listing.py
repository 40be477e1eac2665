"""The serial ports and what is behind them, from the tavrel-ports tool: the same facts its
--json gives, and its probe. The tool is the one place that reads the system's listing."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

from . import _library

TOOL = "tavrel-ports.exe" if _library.IS_WINDOWS else "tavrel-ports"
PROBE_TIMEOUT = 15.0
"""Seconds a port's probe may take before the tool gives it up (its --timeout)."""
_EXIT_NOT_FOUND = 3


class PortsToolFailed(OSError):
    """The tavrel-ports tool could not be found or run; the message says where it was looked
    for or what it said."""


@dataclass(frozen=True)
class ProbeResult:
    """What the probe of one port found."""

    com: int
    """The COM number the port was opened as."""
    result: str
    """"identified", "rejected", "answered", "silent", "busy", "open-failed", "timed-out" or
    "failed"."""
    detail: str
    """The result in words."""
    ms: int
    """How long the open and identification took."""
    restored: bool
    """Whether the port's line settings were put back."""
    lines: Tuple[str, ...]
    """The version lines the port answered with (a probe without a name)."""

    @property
    def identified(self) -> bool:
        """True when the instrument identified as the name asked for."""
        return self.result == "identified"


@dataclass(frozen=True)
class PortInfo:
    """One serial port as tavrel-ports lists it."""

    device: str
    """The device: "/dev/ttyUSB0", "COM3"."""
    com: Optional[int]
    """The COM number open() reaches it by (the first that opens it), None when none does."""
    com_numbers: Tuple[int, ...]
    """Every COM number that reaches it."""
    state: str
    """"free", "busy" (another program, or this one, has it open) or why it cannot be used."""
    vendor_id: str
    """The USB vendor id ("0403"), empty for no USB device."""
    product_id: str
    """The USB product id ("6001"), empty for no USB device."""
    manufacturer: str
    product: str
    serial: str
    driver: str
    by_id: str
    """The stable /dev/serial/by-id name, empty when there is none."""
    description: str
    note: str
    """What the tool suggests for a port no COM number reaches."""
    probe: Optional[ProbeResult] = None
    """What the probe found (find(), list_ports(probe=...)), else None."""
    facts: Dict[str, Any] = field(default_factory=dict, compare=False, repr=False)
    """The tool's JSON object for the port, as it gave it."""

    @property
    def free(self) -> bool:
        """True when nothing has the port open."""
        return self.state == "free"

    @property
    def busy(self) -> bool:
        """True when a program (this one too) has the port open."""
        return self.state == "busy"

    @property
    def usb_id(self) -> str:
        """"vendor:product" ("0403:6001"), empty for no USB device."""
        return "%s:%s" % (self.vendor_id, self.product_id) if self.vendor_id else ""


def _port_of(facts: Dict[str, Any]) -> PortInfo:
    routes = facts.get("routes", [])
    openable = [route["com"] for route in routes if route.get("openable")]
    probe = facts.get("probe")
    return PortInfo(
        device=facts["device"], com=openable[0] if openable else None,
        com_numbers=tuple(route["com"] for route in routes), state=facts.get("state", ""),
        vendor_id=facts.get("vendor_id", ""), product_id=facts.get("product_id", ""),
        manufacturer=facts.get("manufacturer", ""), product=facts.get("product", ""),
        serial=facts.get("serial", ""), driver=facts.get("driver", ""),
        by_id=facts.get("by_id", ""), description=facts.get("description", ""),
        note=facts.get("note", ""), facts=facts,
        probe=None if probe is None else ProbeResult(
            com=probe["com"], result=probe["result"], detail=probe.get("detail", ""),
            ms=probe.get("ms", 0), restored=bool(probe.get("restored")),
            lines=tuple(probe.get("lines", ()))))


def _tool_places() -> List[Tuple[str, str]]:
    """(description, path) in the order they are tried."""
    places = []
    named = os.environ.get("TAVRELCOM_PORTS")
    if named:
        return [("TAVRELCOM_PORTS", named)]
    here = os.path.dirname(os.path.abspath(__file__))
    if _library.IS_WINDOWS:
        places.append(("inside the package",
                       os.path.join(here, _library.ARCH_FOLDER, TOOL)))
    places.append(("inside the package", os.path.join(here, TOOL)))
    library = _loaded_library_dir()
    if library:
        # A build tree, a Windows folder, an installed tree (lib/ or lib/<arch>/ beside bin/).
        for parts in (("tools", "ports"), (), ("..", "bin"), ("..", "..", "bin")):
            places.append(("beside the library",
                           os.path.normpath(os.path.join(library, *parts, TOOL))))
    on_path = shutil.which(TOOL)
    if on_path:
        places.append(("on PATH", on_path))
    return places


def _loaded_library_dir() -> Optional[str]:
    try:
        path = _library.library_path()
    except OSError:
        return None
    return os.path.dirname(os.path.abspath(path)) if os.path.sep in path else None


def ports_tool() -> str:
    """The tavrel-ports program list_ports() and find() run: TAVRELCOM_PORTS, else a copy
    inside the package, else one beside the loaded library, else the one on PATH. Raises
    PortsToolFailed, naming every place tried."""
    tried = []
    for where, path in _tool_places():
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
        tried.append("%s (%s)" % (path, where))
    raise PortsToolFailed("no %s program found; tried:\n  %s\nset TAVRELCOM_PORTS to its path"
                          % (TOOL, "\n  ".join(tried) or "nothing"))


def _run(arguments: Sequence[str], timeout: Optional[float]) -> Tuple[int, List[PortInfo]]:
    tool = ports_tool()
    env = dict(os.environ)
    library = _loaded_library_dir()
    if library and not _library.IS_WINDOWS:
        # The tool's probe opens ports with the library this Python uses.
        env["LD_LIBRARY_PATH"] = os.pathsep.join(
            part for part in (library, env.get("LD_LIBRARY_PATH")) if part)
    try:
        done = subprocess.run([tool, "--json"] + list(arguments), capture_output=True,
                              env=env, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise PortsToolFailed("%s: %s" % (tool, error)) from None
    if done.returncode not in (0, _EXIT_NOT_FOUND):
        said = done.stderr.decode("utf-8", "replace").strip()
        raise PortsToolFailed("%s failed (exit %d): %s" % (tool, done.returncode, said))
    try:
        listed = json.loads(done.stdout.decode("utf-8"))
    except ValueError as error:
        raise PortsToolFailed("%s gave no JSON listing: %s" % (tool, error)) from None
    return done.returncode, [_port_of(facts) for facts in listed]


def _only(ports: Optional[Iterable[int]]) -> List[str]:
    arguments: List[str] = []
    for number in ports or ():
        arguments += ["--port", str(int(number))]
    return arguments


def list_ports(*, probe: Optional[str] = None, ports: Optional[Iterable[int]] = None,
               timeout: float = PROBE_TIMEOUT) -> List[PortInfo]:
    """The serial ports, as `tavrel-ports --json` lists them: device, COM numbers, free or
    busy, USB ids and what the system says of them. ports limits the list to those COM
    numbers. With probe (an instrument name, or "" for the version query alone) every free
    port with a COM number is probed too, each in a child process allowed timeout seconds;
    each port's `probe` says what answered."""
    arguments = _only(ports)
    if probe is not None:
        arguments += ["--timeout", "%g" % timeout, "--probe"] + ([probe] if probe else [])
    return _run(arguments, None if probe is None else timeout * 2 + 10)[1]


def find(name: str, *, ports: Optional[Iterable[int]] = None,
         timeout: float = PROBE_TIMEOUT) -> Optional[PortInfo]:
    """The port whose instrument identifies as name (the probe of `tavrel-ports --probe
    NAME`: each free port with a COM number opened in a child process, timeout seconds each,
    its line settings put back), or None when none does. Open it with open(port.com, name)."""
    if not name:
        raise ValueError("find needs an instrument name")
    arguments = _only(ports) + ["--timeout", "%g" % timeout, "--probe", name]
    _, listed = _run(arguments, timeout * 2 + 10)
    for port in listed:
        if port.probe is not None and port.probe.identified:
            return port
    return None
