"""A PyVISA backend over TavrelCOM: serial instruments through the library's ports.

    import pyvisa
    rm = pyvisa.ResourceManager("@tavrel")
    print(rm.list_resources())                     # ('ASRL5::INSTR', ...)
    inst = rm.open_resource("ASRL5::INSTR", read_termination="\\n")
    print(inst.query("PING"))

ASRL<n>::INSTR opens COM<n>; ASRLCOM23::INSTR opens COM23 and, on Linux,
ASRL/dev/ttyUSB0::INSTR a device path. rm.visalib.identify_on_open(name, "SIM")
makes the open run the library's identification dialogue (off by default).
"""

from ._highlevel import TavrelVisaLibrary

WRAPPER_CLASS = TavrelVisaLibrary

__all__ = ["TavrelVisaLibrary", "WRAPPER_CLASS"]
