"""The VISA attributes of a serial resource: what each reads, and what setting it does."""

import tavrelcom
from pyvisa import constants

from . import _session

StatusCode = constants.StatusCode
SerialTermination = constants.SerialTermination
MANUFACTURER = "TavrelCOM"

# VISA's flow values that the library's Flow selectors carry (the numbers agree).
_FLOWS = {
    constants.VI_ASRL_FLOW_NONE: tavrelcom.Flow.NONE,
    constants.VI_ASRL_FLOW_XON_XOFF: tavrelcom.Flow.XONXOFF,
    constants.VI_ASRL_FLOW_RTS_CTS: tavrelcom.Flow.RTSCTS,
}


def _implementation_version():
    major, minor, patch = (int(part) for part in tavrelcom.__version__.split(".")[:3])
    return (major << 20) | (minor << 8) | patch


# attribute -> the value, read from the session.
_GETTERS = {
    constants.VI_ATTR_TMO_VALUE: lambda s: s.timeout_ms,
    constants.VI_ATTR_TERMCHAR: lambda s: s.termchar,
    constants.VI_ATTR_TERMCHAR_EN: lambda s: s.termchar_enabled,
    constants.VI_ATTR_ASRL_END_IN: lambda s: s.end_in,
    constants.VI_ATTR_ASRL_END_OUT: lambda s: SerialTermination.none,
    constants.VI_ATTR_SEND_END_EN: lambda s: s.send_end,
    constants.VI_ATTR_ASRL_BAUD: lambda s: s.port.baud,
    constants.VI_ATTR_ASRL_FLOW_CNTRL: lambda s: int(s.port.flow),
    constants.VI_ATTR_ASRL_AVAIL_NUM: _session.bytes_in_buffer,
    constants.VI_ATTR_ASRL_DATA_BITS: lambda s: 8,
    constants.VI_ATTR_ASRL_PARITY: lambda s: constants.Parity.none,
    constants.VI_ATTR_ASRL_STOP_BITS: lambda s: constants.StopBits.one,
    constants.VI_ATTR_ASRL_XON_CHAR: lambda s: 0x11,
    constants.VI_ATTR_ASRL_XOFF_CHAR: lambda s: 0x13,
    constants.VI_ATTR_ASRL_DISCARD_NULL: lambda s: False,
    constants.VI_ATTR_INTF_TYPE: lambda s: constants.InterfaceType.asrl,
    constants.VI_ATTR_INTF_NUM: lambda s: s.interface_number,
    constants.VI_ATTR_RSRC_CLASS: lambda s: "INSTR",
    constants.VI_ATTR_RSRC_NAME: lambda s: s.resource_name,
    constants.VI_ATTR_RSRC_MANF_NAME: lambda s: MANUFACTURER,
    constants.VI_ATTR_RSRC_IMPL_VERSION: lambda s: _implementation_version(),
    constants.VI_ATTR_RSRC_LOCK_STATE: lambda s: constants.AccessModes.no_lock,
}


def _set_timeout(session, value):
    session.timeout_ms = int(value)


def _set_termchar(session, value):
    session.termchar = int(value) & 0xFF


def _set_termchar_enabled(session, value):
    session.termchar_enabled = bool(value)


def _set_end_in(session, value):
    if value not in (SerialTermination.none, SerialTermination.termination_char):
        return StatusCode.error_nonsupported_attribute_state
    session.end_in = SerialTermination(value)


def _set_end_out(session, value):
    # Writes go as they are: the write termination is the whole of a message's end.
    if value != SerialTermination.none:
        return StatusCode.error_nonsupported_attribute_state


def _set_send_end(session, value):
    session.send_end = bool(value)


def _set_baud(session, value):
    session.port.set_params(int(value), session.port.flow)


def _set_flow(session, value):
    if value not in _FLOWS:
        return StatusCode.error_nonsupported_attribute_state  # DTR/DSR and combinations
    session.port.set_params(session.port.baud, _FLOWS[value])


def _only(fixed):
    """A setter that takes only the value the line always has (8 data bits, no parity...)."""
    def set_fixed(session, value):
        if value != fixed:
            return StatusCode.error_nonsupported_attribute_state
    return set_fixed


# attribute -> the setter; a setter returns a status only when it refuses.
_SETTERS = {
    constants.VI_ATTR_TMO_VALUE: _set_timeout,
    constants.VI_ATTR_TERMCHAR: _set_termchar,
    constants.VI_ATTR_TERMCHAR_EN: _set_termchar_enabled,
    constants.VI_ATTR_ASRL_END_IN: _set_end_in,
    constants.VI_ATTR_ASRL_END_OUT: _set_end_out,
    constants.VI_ATTR_SEND_END_EN: _set_send_end,
    constants.VI_ATTR_ASRL_BAUD: _set_baud,
    constants.VI_ATTR_ASRL_FLOW_CNTRL: _set_flow,
    constants.VI_ATTR_ASRL_DATA_BITS: _only(8),
    constants.VI_ATTR_ASRL_PARITY: _only(constants.Parity.none),
    constants.VI_ATTR_ASRL_STOP_BITS: _only(constants.StopBits.one),
    constants.VI_ATTR_ASRL_DISCARD_NULL: _only(False),
}


def read_attribute(session, attribute):
    """(value, status) of an attribute of an open resource."""
    getter = _GETTERS.get(attribute)
    if getter is None:
        return None, StatusCode.error_nonsupported_attribute
    return getter(session), StatusCode.success


def write_attribute(session, attribute, value):
    """The status of setting an attribute."""
    setter = _SETTERS.get(attribute)
    if setter is None:
        return (StatusCode.error_attribute_read_only if attribute in _GETTERS
                else StatusCode.error_nonsupported_attribute)
    return setter(session, value) or StatusCode.success
