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
