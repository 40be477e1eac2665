"""Raw bytes both ways, a mebibyte each way with every byte checked, and full queues."""

import threading
import time

import pytest

import tavrelcom
from conftest import BOUND

MIB = 1 << 20


def block_pattern(size):
    """The instrument's BLOCK bytes: byte i is (i * 7 + 3) & 0xFF."""
    return bytes((i * 7 + 3) & 0xFF for i in range(size))


def wait_rx(sim, wanted):
    """Waits until the instrument has heard wanted bytes; its count then."""
    deadline = time.monotonic() + BOUND
    while True:
        rx = sim.stats()[0]
        if rx >= wanted or time.monotonic() > deadline:
            return rx


def test_a_mebibyte_from_the_instrument_arrives_intact(sim, port):
    # No flow control: pattern bytes equal to XON/XOFF are data.
    port.set_params(9600, tavrelcom.Flow.NONE)
    port.write_line("BLOCK %d" % MIB)
    data = port.read_binary(MIB, timeout=60)
    assert len(data) == MIB
    assert data == block_pattern(MIB)
    assert port.read_binary(16, timeout=0) == b""
    assert port.error is None


def test_a_mebibyte_to_the_instrument_comes_back_intact(sim, port):
    # Lines of every byte value except the line ends and ESC, echoed back.
    port.set_params(9600, tavrelcom.Flow.NONE)
    alphabet = bytes(b for b in range(256) if b not in (0x0A, 0x0D, 0x1B))
    lines = []
    total = 0
    while total < MIB:
        start = len(lines) * 7
        payload = bytes(alphabet[(start + i) % len(alphabet)] for i in range(4000))
        lines.append(payload)
        total += len(payload)
    failures = []

    def writer():
        try:
            for payload in lines:
                port.write_binary(b"ECHO " + payload + b"\n", timeout=BOUND)
        except Exception as error:  # reported by the main thread
            failures.append(error)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for n, payload in enumerate(lines):
            line = port.read_line(BOUND)
            assert line is not None, "echo %d of %d never came" % (n, len(lines))
            assert line.encode("latin-1") == payload, "echo %d differs" % n
    finally:
        thread.join(BOUND * 3)
    assert not failures
    sent = sum(len(payload) + 6 for payload in lines)
    assert wait_rx(sim, sent) == sent
    assert port.error is None


@pytest.mark.parametrize("size", [0, 1, 4096, 4097, 3 * 4096 + 5])
def test_write_binary_of_any_size_goes_whole(sim, port, size):
    port.set_params(9600, tavrelcom.Flow.NONE)
    port.write_binary(b"A" * size, timeout=BOUND)
    port.write_binary(bytearray(b"\r\nCOUNT\r\n"), timeout=BOUND)
    # The instrument answers each piece of up to 4096 bytes it heard as a
    # line with "?", and counts every byte, the COUNT line included.
    assert [port.read_line(BOUND) for _ in range(-(-size // 4096))] == ["?"] * -(-size // 4096)
    assert port.read_line(BOUND) == "COUNT %d" % (size + 9)
    assert port.wait_tx_empty(BOUND)


def test_read_binary_takes_what_is_queued_or_waits_for_all(sim, port):
    port.set_params(9600, tavrelcom.Flow.NONE)
    assert port.read_binary(0) == b""
    assert port.read_binary(10, timeout=0) == b""
    port.write_line("BLOCK 5000")
    assert port.read_binary(3000, timeout=BOUND) == block_pattern(5000)[:3000]
    assert port.read_binary(5000, timeout=0.3) == block_pattern(5000)[3000:]  # fewer: time ran out
    with pytest.raises(ValueError):
        port.read_binary(-1)


def hold_output(sim, port):
    """The instrument sends XOFF; the port's writes are filled until refused. The bytes queued."""
    sim.command("xoff")
    sim.wait_report("STOPPED")  # the host's output is held from here on
    queued = 0
    for _ in range(10000):
        try:
            port.write_binary(b"x" * 1000, timeout=0)
        except tavrelcom.QueueFull as full:
            assert full.queued == 0
            return queued
        queued += 1000
    raise AssertionError("writes were never refused while output was held")


def test_a_write_that_does_not_fit_raises_queue_full_and_queues_nothing(sim, port):
    queued = hold_output(sim, port)
    for write, timeout in ((port.write, 0), (port.write, 0.3), (port.write_binary, 0.3),
                           (port.write_line, 0)):
        with pytest.raises(tavrelcom.QueueFull) as caught:
            write(b"y" * 2000, timeout=timeout)
        assert isinstance(caught.value, tavrelcom.TavrelCOMError)
        assert isinstance(caught.value, OSError)
        assert "transmit queue full" in str(caught.value)
    sim.command("xon")
    assert wait_rx(sim, queued) == queued  # the refused writes added nothing


def test_a_write_with_a_time_out_waits_for_room(sim, port):
    queued = hold_output(sim, port)
    done = []
    thread = threading.Thread(target=lambda: done.append(port.write(b"z" * 3000, timeout=None)))
    thread.start()
    sim.command("xon")
    thread.join(BOUND)
    assert done == [None]
    assert wait_rx(sim, queued + 3000) == queued + 3000
    assert port.wait_tx_empty(BOUND)


def test_a_default_write_waits_for_room(sim, port):
    queued = hold_output(sim, port)
    done = []
    thread = threading.Thread(target=lambda: done.append(port.write_binary(b"d" * 1000)))
    thread.start()
    sim.command("xon")  # well within the default's 2 s
    thread.join(BOUND)
    assert done == [None]
    assert wait_rx(sim, queued + 1000) == queued + 1000
    assert tavrelcom.WRITE_TIMEOUT == 2.0


@pytest.mark.parametrize("length", [4097, 10000])
def test_a_line_longer_than_the_queue_goes_whole_with_the_default_time_out(sim, port, length):
    port.write_line("X" * length)
    port.write_line("PING")
    # The instrument cuts lines at 4096 bytes and answers each piece "?".
    replies = [port.read_line(BOUND) for _ in range((length + 4095) // 4096 + 1)]
    assert replies == ["?"] * ((length + 4095) // 4096) + ["PONG"]
    assert wait_rx(sim, length + 1 + 5) == length + 1 + 5


def test_a_write_longer_than_the_queue_without_waiting_is_refused_whole(sim, port):
    for write in (port.write, port.write_line, port.write_binary):
        with pytest.raises(tavrelcom.QueueFull) as caught:
            write(b"Y" * 5000, timeout=0)
        assert caught.value.queued == 0
    port.write_line("PING")
    assert port.read_line(BOUND) == "PONG"
    assert sim.stats()[0] == 5  # only the PING reached the instrument


def test_a_long_write_the_port_stops_taking_says_how_much_went(sim, port):
    sim.command("xoff")
    sim.wait_report("STOPPED")
    with pytest.raises(tavrelcom.QueueFull) as caught:
        port.write_binary(b"Z" * 6000, timeout=0.3)
    assert caught.value.queued == 4096  # the first piece, held in the queue
    sim.command("xon")
    assert wait_rx(sim, 4096) == 4096


def test_writes_after_the_far_end_went_raise_port_error(sim, port):
    sim.command("hangup")
    assert port.wait_error(BOUND).winerror == 109
    for write in (lambda: port.write("PING\n"), lambda: port.write_line("PING"),
                  lambda: port.write_binary(b"x"), lambda: port.query("PING")):
        with pytest.raises(tavrelcom.PortError) as caught:
            write()
        assert caught.value.winerror == 109


def test_the_first_write_after_the_far_end_went_raises_with_nothing_looked_at(sim, port):
    sim.command("hangup")
    sim.process.wait(BOUND)
    pause = threading.Event()
    raised = None
    for _ in range(int(BOUND * 100)):  # until the port has seen the hang-up
        try:
            port.write_line("PING")
        except tavrelcom.PortError as error:
            raised = error
            break
        pause.wait(0.01)
    assert raised is not None and raised.winerror == 109
    assert port.error.winerror == 109  # still there for the one who asks


def test_wait_tx_empty_on_an_empty_queue_returns_true_at_once(sim, port):
    assert port.wait_tx_empty(0)
    done = []
    thread = threading.Thread(target=lambda: done.append(port.wait_tx_empty(None)), daemon=True)
    thread.start()
    thread.join(BOUND)
    assert done == [True]
    port.write_line("PING")
    assert port.wait_tx_empty(BOUND)
    assert port.wait_tx_empty(BOUND)  # still empty: still true
