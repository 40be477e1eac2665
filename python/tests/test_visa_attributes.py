"""The serial attributes a PyVISA program sets and reads, with the tavrel backend."""

import pytest

from pyvisa import constants
from visa_support import BOUND_MS, StatusCode, inst, raises_visa, rm  # noqa: F401

ControlFlow = constants.ControlFlow


def test_what_the_open_set_is_what_the_attributes_say(inst):
    assert inst.baud_rate == 9600
    assert inst.flow_control == ControlFlow.xon_xoff
    assert (inst.data_bits, inst.parity, inst.stop_bits) == (8, constants.Parity.none,
                                                             constants.StopBits.one)
    assert inst.end_input == constants.SerialTermination.termination_char
    assert inst.end_output == constants.SerialTermination.none
    assert (inst.xon_char, inst.xoff_char) == ("\x11", "\x13")
    assert inst.timeout == 2000
    assert inst.bytes_in_buffer == 0


@pytest.mark.parametrize("baud, flow, report", [
    (19200, ControlFlow.xon_xoff, "BAUD 19200"),
    (115200, ControlFlow.none, "BAUD 115200"),
    (4800, ControlFlow.rts_cts, "BAUD 4800"),
])
def test_baud_rate_and_flow_control_reach_the_line(sim, inst, baud, flow, report):
    inst.baud_rate = baud
    sim.wait_report(report)
    inst.flow_control = flow
    assert (inst.baud_rate, inst.flow_control) == (baud, flow)
    if flow != ControlFlow.rts_cts:  # a pty has no CTS to grant
        assert inst.query("PING") == "PONG"


@pytest.mark.parametrize("name, value", [
    ("baud_rate", 0),                     # the hang-up rate never reaches the line
    ("flow_control", ControlFlow.dtr_dsr),
    ("data_bits", 7),
    ("parity", constants.Parity.even),
    ("stop_bits", constants.StopBits.two),
    ("end_input", constants.SerialTermination.termination_break),
    ("end_output", constants.SerialTermination.termination_char),
    ("discard_null", True),
])
def test_a_setting_the_line_cannot_take_is_refused_and_changes_nothing(sim, inst, name, value):
    raises_visa(StatusCode.error_nonsupported_attribute_state, setattr, inst, name, value)
    # Flow settings combined, which PyVISA's own attribute does not let through.
    raises_visa(StatusCode.error_nonsupported_attribute_state, inst.set_visa_attribute,
                constants.VI_ATTR_ASRL_FLOW_CNTRL, 3)
    assert (inst.baud_rate, inst.flow_control) == (9600, ControlFlow.xon_xoff)
    assert inst.query("PING") == "PONG"
    assert [line for line in sim.settled_reports() if line.startswith("BAUD ")][-1] == "BAUD 9600"


@pytest.mark.parametrize("attribute", [
    constants.VI_ATTR_ASRL_CTS_STATE,
    constants.VI_ATTR_ASRL_BREAK_STATE,
    constants.VI_ATTR_ASRL_WIRE_MODE,
    constants.VI_ATTR_MAX_QUEUE_LENGTH,
])
def test_an_attribute_the_backend_lacks_is_not_supported(inst, attribute):
    raises_visa(StatusCode.error_nonsupported_attribute, inst.get_visa_attribute, attribute)
    raises_visa(StatusCode.error_nonsupported_attribute, inst.set_visa_attribute, attribute, 1)
    assert inst.query("PING") == "PONG"


def test_a_read_only_attribute_refuses_a_value(inst):
    for attribute in (constants.VI_ATTR_ASRL_AVAIL_NUM, constants.VI_ATTR_RSRC_NAME,
                      constants.VI_ATTR_INTF_TYPE):
        raises_visa(StatusCode.error_attribute_read_only, inst.set_visa_attribute, attribute, 1)


def test_end_input_none_reads_through_line_feeds(inst):
    inst.read_termination = None
    inst.end_input = constants.SerialTermination.none
    inst.timeout = BOUND_MS
    inst.write("ECHO abc")
    inst.write("ECHO def")
    assert inst.read_bytes(10) == b"abc\r\ndef\r\n"
    inst.end_input = constants.SerialTermination.termination_char
    assert inst.query("PING") == "PONG\r\n"
