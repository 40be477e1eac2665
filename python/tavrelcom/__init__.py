"""TavrelCOM for Python: a line-oriented connection to an instrument on a serial COM port.

    import tavrelcom
    with tavrelcom.open(5, name="SIM") as port:      # or "COM23", "/dev/ttyUSB0"
        print(port.query("PING", timeout=2))
    print(tavrelcom.list_ports())                    # the serial ports and what is behind them

Text is encoded and decoded with Latin-1 unless open(..., encoding=...) or
Port.encoding says otherwise; a character the encoding lacks is an error, and
so is a NUL inside text (use write_binary for such bytes). The library is
found through TAVRELCOM_LIBRARY, then a copy inside this package, then the
system's.
"""

from ._errors import (IdentificationFailed, InvalidPortName, OpenFailed, PortBusy, PortClosed,
                      PortError, PortNotFound, QueueFull, SettingsRefused, TavrelCOMError,
                      UndecodableLine, win32_text)
from ._library import LibraryNotFound, library_path
from ._listing import PortInfo, PortsToolFailed, ProbeResult, find, list_ports, ports_tool
from ._notify import Event, MessageTarget
from ._port import (DEFAULT_ENCODING, NOTIFY_ERROR, NOTIFY_RECEIVED, NOTIFY_TX_EMPTY,
                    QUEUE_CAPACITY, WRITE_TIMEOUT, Flow, Port, open)

__all__ = [
    "open", "Port", "Flow", "Event", "MessageTarget", "library_path", "win32_text",
    "list_ports", "find", "PortInfo", "ProbeResult", "ports_tool",
    "NOTIFY_RECEIVED", "NOTIFY_TX_EMPTY", "NOTIFY_ERROR", "QUEUE_CAPACITY", "DEFAULT_ENCODING",
    "WRITE_TIMEOUT", "TavrelCOMError", "OpenFailed", "PortNotFound", "PortBusy",
    "IdentificationFailed", "InvalidPortName", "QueueFull", "SettingsRefused", "PortError",
    "PortClosed", "UndecodableLine", "LibraryNotFound", "PortsToolFailed",
]
__version__ = "1.0.0"
"""The package's version."""
