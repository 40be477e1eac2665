"""Reading and writing through PyVISA's message-based calls, with the tavrel backend."""

import time

import pytest

from pyvisa import constants
from conftest import BOUND
from visa_support import (BOUND_MS, RESOURCE, StatusCode, block_pattern, inst,  # noqa: F401
                          raises_visa, rm)


def wait_until(condition, what):
    deadline = time.monotonic() + BOUND
    while not condition():
        assert time.monotonic() < deadline, "never: " + what
        time.sleep(0.01)


@pytest.mark.parametrize("eol, read_termination, write_termination", [
    ("crlf", "\r\n", "\n"),
    ("lf", "\n", "\r"),
    ("cr", "\r", "\r\n"),
    ("crlf", "\n", "\n"),     # the CR stays in the reply
])
def test_query_uses_both_terminations(start_sim, rm, eol, read_termination, write_termination):
    sim = start_sim("--eol", eol)
    with rm.open_resource(RESOURCE, read_termination=read_termination,
                          write_termination=write_termination) as opened:
        opened.timeout = BOUND_MS
        expected = "PONG\r" if (eol, read_termination) == ("crlf", "\n") else "PONG"
        assert opened.query("PING") == expected
        assert opened.query("ECHO two words") == expected.replace("PONG", "two words")
        opened.write("ECHO third", termination=write_termination)
        assert opened.read() == expected.replace("PONG", "third")
    sim.wait_report("RX ECHO third")


def test_without_a_read_termination_a_read_ends_at_the_line_feed(inst):
    inst.read_termination = None
    assert inst.query("PING") == "PONG\r\n"
    inst.write("ECHO raw")
    assert inst.read_raw() == b"raw\r\n"


def test_a_write_sends_exactly_its_bytes(sim, inst):
    inst.write_termination = ""
    inst.write("ECHO a\rECHO b\n")
    inst.write_raw(b"ECHO \xe9\r")
    assert [inst.read() for _ in range(2)] == ["a", "b"]
    assert inst.read(encoding="latin-1") == "\xe9"
    sim.wait_report("RX ECHO \\xE9")


def test_read_bytes_takes_a_count_across_line_feeds_and_holds_the_rest(inst):
    inst.flow_control = constants.VI_ASRL_FLOW_NONE
    inst.write("BLOCK 3000")
    first = inst.read_bytes(1000)
    rest = inst.read_bytes(2000, chunk_size=333)
    assert first + rest == block_pattern(3000)
    inst.write("BLOCK 20")
    # Up to and including the first line feed (byte 1 of the pattern).
    assert inst.read_bytes(20, break_on_termchar=True) == block_pattern(2)
    assert inst.read_bytes(18) == block_pattern(20)[2:]
    assert inst.query("PING") == "PONG"


@pytest.mark.parametrize("message, converter, separator, expected", [
    ("ECHO 1,2.5,-3", "f", ",", [1.0, 2.5, -3.0]),
    ("ECHO 10 20 30", "d", " ", [10, 20, 30]),
    ("ECHO 0x1f;0x20", "x", ";", [31, 32]),
])
def test_query_ascii_values_parses_the_reply(inst, message, converter, separator, expected):
    assert inst.query_ascii_values(message, converter=converter, separator=separator) == expected


@pytest.mark.parametrize("count, datatype, chunk_size", [
    (256, "B", None),      # every byte value, 0x11 and 0x13 and the line ends among them
    (20000, "H", None),    # longer than the library's queues and PyVISA's chunk
    (4096, "B", 100),
    (0, "B", None),
])
def test_query_binary_values_reads_a_definite_length_block(inst, count, datatype, chunk_size):
    inst.flow_control = constants.VI_ASRL_FLOW_NONE  # XON/XOFF would take 0x11 and 0x13
    inst.timeout = BOUND_MS
    pattern = block_pattern(count)
    if count == 0:
        # PyVISA reads nothing for an empty block but wants a count.
        with pytest.raises(ValueError):
            inst.query_binary_values("IEEE 0", datatype=datatype)
        inst.clear()
    else:
        values = inst.query_binary_values("IEEE %d" % count, datatype=datatype,
                                          chunk_size=chunk_size)
        size = 1 if datatype == "B" else 2
        expected = [int.from_bytes(pattern[i:i + size], "little") for i in range(0, count, size)]
        assert values == expected
    assert inst.bytes_in_buffer == 0
    assert inst.query("PING") == "PONG"


def test_with_xon_xoff_a_binary_block_loses_its_flow_bytes(inst):
    assert inst.flow_control == constants.VI_ASRL_FLOW_XON_XOFF  # what the open set
    inst.timeout = 500
    raises_visa(StatusCode.error_timeout, inst.query_binary_values, "IEEE 256", datatype="B")
    inst.clear()
    inst.flow_control = constants.VI_ASRL_FLOW_NONE
    assert len(inst.query_binary_values("IEEE 256", datatype="B")) == 256


def test_a_read_that_times_out_raises_and_keeps_what_came(sim, inst):
    inst.timeout = 200
    raises_visa(StatusCode.error_timeout, inst.read)
    sim.command("sendhex 48 41 4c 46")  # a line without its end
    wait_until(lambda: inst.bytes_in_buffer == 4, "the half line arrived")
    raises_visa(StatusCode.error_timeout, inst.read)
    assert inst.bytes_in_buffer == 4
    sim.command("sendhex 20 4c 49 4e 45 0d 0a")
    assert inst.read() == "HALF LINE"
    inst.timeout = 0  # immediate: what is queued, or a timeout at once
    raises_visa(StatusCode.error_timeout, inst.read)
    inst.write("PING")
    wait_until(lambda: inst.bytes_in_buffer == 6, "the reply arrived")
    assert inst.read() == "PONG"


def test_an_infinite_timeout_reaches_the_backend_as_visa_has_it(inst):
    for make_infinite in (lambda: setattr(inst, "timeout", None), lambda: delattr(inst, "timeout")):
        inst.timeout = 1000
        make_infinite()
        assert inst.timeout == float("inf")
        assert inst.get_visa_attribute(constants.VI_ATTR_TMO_VALUE) == 4294967295
        assert inst.query("ECHO waited") == "waited"
    inst.timeout = 1234
    assert inst.timeout == 1234
    assert inst.get_visa_attribute(constants.VI_ATTR_TMO_VALUE) == 1234


def test_a_write_held_by_xoff_times_out(sim, inst):
    sim.command("xoff")
    sim.wait_report("STOPPED")
    inst.timeout = 300
    raises_visa(StatusCode.error_timeout, inst.write_raw, b"x" * 10000)
    sim.command("xon")
    inst.timeout = BOUND_MS
    # What was queued goes out after XON: it ends as lines the instrument does not know.
    inst.write("")
    inst.write("PING")
    replies = [inst.read()]
    while replies[-1] != "PONG":
        replies.append(inst.read())
    assert replies[:-1] and set(replies[:-1]) == {"?"}
    assert sim.stats()[0] >= 4096


def test_clear_discards_what_came_and_sends_nothing(sim, inst):
    for text in ("ONE", "TWO"):
        sim.command("send " + text)
    wait_until(lambda: inst.bytes_in_buffer == 10, "both lines arrived")
    heard_before = sim.stats()
    inst.clear()
    assert inst.bytes_in_buffer == 0
    assert sim.stats() == heard_before  # not a byte, no ESC: the abort is not involved
    assert inst.query("PING") == "PONG"


def test_bytes_in_buffer_counts_what_is_held_between_reads(sim, inst):
    assert inst.bytes_in_buffer == 0
    sim.command("send A")
    sim.command("send BC")
    wait_until(lambda: inst.bytes_in_buffer == 7, "both lines arrived")
    assert inst.read() == "A"
    assert inst.bytes_in_buffer == 4
    assert inst.read() == "BC"
    assert inst.bytes_in_buffer == 0


@pytest.mark.parametrize("timeout", [BOUND_MS, None])
def test_an_instrument_that_goes_away_is_a_lost_connection(sim, inst, timeout):
    inst.timeout = timeout
    sim.command("send LAST")
    wait_until(lambda: inst.bytes_in_buffer == 6, "the last line arrived")
    sim.command("hangup")
    assert inst.read() == "LAST"
    raises_visa(StatusCode.error_connection_lost, inst.read)
