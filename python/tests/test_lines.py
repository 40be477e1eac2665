"""Text: writing, reading lines, queries, encodings and the time-outs of reads."""

import pytest

import tavrelcom
from conftest import BOUND, PORT


def test_write_str_and_bytes_add_no_line_end(sim, port):
    port.write("PI")
    port.write(b"NG\r")
    assert port.read_line(BOUND) == "PONG"
    sim.wait_report("RX PING")


def test_write_line_adds_the_line_end_and_query_returns_the_reply(sim, port):
    port.write_line("ECHO one")
    assert port.read_line(BOUND) == "one"
    port.line_end = "\r\n"
    assert port.query("ECHO two", timeout=BOUND) == "two"
    assert port.query(b"PING", timeout=BOUND) == "PONG"
    sim.wait_report("TX two")


def test_lines_yields_each_line_until_none_comes(sim, port):
    for n in range(5):
        port.write_line("ECHO line %d" % n)
    got = []
    for line in port.lines(timeout=BOUND):
        got.append(line)
        if len(got) == 5:
            break
    assert got == ["line %d" % n for n in range(5)]
    assert list(port.lines(timeout=0.2)) == []


@pytest.mark.parametrize("arrival, lines", [
    ("sendhex 41 42 0d 0a", ["AB"]),
    ("sendhex 0d 0a 0d 41 0a 0a 42 0d", ["A", "B"]),      # runs of line ends are one
    ("sendhex 41 00 42 0d", ["A\x00B"]),                  # a NUL inside a line survives
    ("sendhex 41 ff e9 0d", ["A\xff\xe9"]),               # Latin-1 by default
])
def test_line_ends_and_bytes_inside_lines(sim, port, arrival, lines):
    sim.command(arrival)
    assert [port.read_line(BOUND) for _ in lines] == lines
    assert port.read_line(0) is None


def test_a_line_arriving_in_pieces_is_waited_for(sim, port):
    sim.command("sendhex 48 41 4c")
    sim.wait_report("TXRAW 3")
    assert port.read_line(0) is None  # not complete yet
    sim.command("sendhex 46 0d")
    assert port.read_line(BOUND) == "HALF"


@pytest.mark.parametrize("length", [4095, 4096, 4097, 10000])
def test_lines_longer_than_the_queue_come_whole(sim, port, length):
    text = "".join(chr(0x41 + n % 26) for n in range(length))
    for piece in range(0, length, 1500):
        sim.command("sendhex " + text[piece:piece + 1500].encode().hex())
    sim.command("sendhex 0d 0a 0a")     # a run of line ends split from the text
    sim.command("send NEXT")
    assert port.read_line(BOUND) == text
    assert port.read_line(BOUND) == "NEXT"
    assert port.read_line(0) is None


def test_a_line_longer_than_max_line_comes_in_pieces(sim, port):
    with pytest.raises(ValueError):
        port.max_line = tavrelcom.QUEUE_CAPACITY - 1
    port.max_line = 5000
    sim.command("sendhex " + ("5a" * 12000) + " 0d")
    assert [len(port.read_line(BOUND)) for _ in range(3)] == [5000, 5000, 2000]


def test_read_binary_after_a_long_line_gets_the_bytes_held_back(sim, port):
    sim.command("sendhex " + "51" * 4096)
    sim.command("sendhex 0d 58 59")
    assert port.read_line(BOUND) == "Q" * 4096
    assert port.read_binary(2, BOUND) == b"XY"


@pytest.mark.parametrize("encoding, text, wire", [
    ("latin-1", "caf\xe9 \xb0C", "caf\\xE9 \\xB0C"),
    ("utf-8", "caf\xe9 \u20ac", "caf\\xC3\\xA9 \\xE2\\x82\\xAC"),
    ("cp1252", "\u20ac5", "\\x805"),
])
def test_text_uses_the_port_encoding_both_ways(sim, encoding, text, wire):
    with tavrelcom.open(PORT, encoding=encoding) as port:
        assert port.query("ECHO " + text, timeout=BOUND) == text
    sim.wait_report("RX ECHO " + wire)


def test_the_encoding_can_be_changed_on_an_open_port(sim, port):
    assert port.encoding == "latin-1"
    port.encoding = "utf-8"
    assert port.query("ECHO \u00e9", timeout=BOUND) == "\u00e9"
    sim.wait_report("RX ECHO \\xC3\\xA9")


@pytest.mark.parametrize("text, error", [
    ("\u20ac", UnicodeEncodeError),        # not in Latin-1: refused, not mangled
    ("A\0B", ValueError),                  # the library would cut the text at the NUL
    (b"A\0B", ValueError),
    (42, TypeError),
])
def test_text_that_cannot_go_as_it_is_is_refused_and_nothing_is_sent(sim, port, text, error):
    for write in (port.write, port.write_line, port.query):
        with pytest.raises(error):
            write(text)
    port.write_line("PING")
    assert port.read_line(BOUND) == "PONG"
    rx, _, lines = sim.stats()
    assert (rx, lines) == (5, 1)   # only the PING line ever reached the instrument


def test_a_received_line_the_encoding_cannot_decode_raises_with_its_bytes(sim, port):
    port.encoding = "ascii"
    sim.command("sendhex 41 e9 0d")
    with pytest.raises(UnicodeDecodeError) as caught:
        port.read_line(BOUND)
    assert caught.value.object == b"A\xe9"


@pytest.mark.parametrize("timeout", [0, 0.3])
def test_read_line_time_out_returns_none(sim, port, timeout):
    assert port.read_line(timeout) is None
    port.write_line("PING")   # the port still works afterwards
    assert port.read_line(BOUND) == "PONG"


def test_query_without_a_reply_raises_timeout_error(start_sim):
    start_sim("--reply-delay", "1500")
    with tavrelcom.open(PORT) as port:
        port.write_line("VER")
        with pytest.raises(TimeoutError):
            port.query("ECHO late", timeout=0.3)
        # The replies queued behind the delay still come, in order.
        assert port.read_line(BOUND).startswith("VER SIM")


def test_negative_time_outs_are_refused(port):
    for call in (lambda: port.read_line(-1), lambda: port.read_binary(1, -1),
                 lambda: port.write("X", timeout=-1)):
        with pytest.raises(ValueError):
            call()


def test_a_line_that_does_not_decode_keeps_its_bytes_and_the_next_line_comes(sim, port):
    port.encoding = "utf-8"
    sim.command("sendhex 41 ff 42 0d")
    sim.command("send NEXT")
    with pytest.raises(tavrelcom.UndecodableLine) as caught:
        port.read_line(BOUND)
    assert isinstance(caught.value, UnicodeDecodeError)
    assert caught.value.line == b"A\xffB"
    assert port.read_line(BOUND) == "NEXT"


@pytest.mark.parametrize("errors, line", [("replace", "A\ufffdB"),
                                          ("surrogateescape", "A\udcffB"),
                                          ("backslashreplace", "A\\xffB")])
def test_the_caller_chooses_how_undecodable_lines_are_decoded(sim, errors, line):
    with tavrelcom.open(PORT, encoding="utf-8", errors=errors) as port:
        sim.command("sendhex 41 ff 42 0d")
        assert port.read_line(BOUND) == line
        port.errors = "strict"
        sim.command("sendhex 41 ff 42 0d")
        assert port.read_line(BOUND, errors=errors) == line  # for one read


def test_an_unknown_error_handler_is_refused_at_open(sim):
    with pytest.raises(LookupError):
        tavrelcom.open(PORT, errors="no-such-handler")


def test_an_infinite_time_out_waits_without_limit_and_nan_is_refused(sim, port):
    import math
    port.write_line("PING")
    assert port.read_line(math.inf) == "PONG"
    assert port.query("PING", timeout=math.inf) == "PONG"
    assert port.wait_tx_empty(math.inf)
    port.write_line("ECHO x", timeout=math.inf)
    assert port.read_line(1e300) == "x"  # a huge finite one too
    for call in (lambda: port.read_line(math.nan), lambda: port.read_binary(1, math.nan),
                 lambda: port.write("X", timeout=math.nan), lambda: port.query("PING", math.nan),
                 lambda: port.wait_received(math.nan)):
        with pytest.raises(ValueError):
            call()


def test_an_empty_reply_is_no_line_so_query_times_out_and_the_next_query_pairs(sim, port):
    # Runs of line ends are one line end: a bare one is not a line.
    with pytest.raises(TimeoutError):
        port.query("ECHO", timeout=0.3)
    sim.wait_report("TX ")
    assert port.query("PING", timeout=BOUND) == "PONG"
    assert port.read_line(0) is None
