"""What the port holds and what is in force (in_waiting, out_waiting, baud, flow), and
discarding input."""

import time

import tavrelcom
from conftest import BOUND


def wait_until(condition, wait, what):
    """Waits on wait (an event's wait, given a time-out) until condition() holds; fails after
    BOUND."""
    deadline = time.monotonic() + BOUND
    while not condition():
        left = deadline - time.monotonic()
        assert left > 0, "never came: " + what
        wait(left)


def hex_of(data):
    return " ".join("%02x" % byte for byte in data)


def test_in_waiting_counts_what_came_and_was_not_read(sim, port):
    assert port.in_waiting == 0
    port.set_params(9600, tavrelcom.Flow.NONE)  # the pattern holds XON and XOFF bytes
    port.write_line("BLOCK 3000")
    wait_until(lambda: port.in_waiting == 3000, port.wait_received, "3000 bytes queued")
    assert len(port.read_binary(1000, 0)) == 1000
    assert port.in_waiting == 2000
    assert len(port.read_binary(2000, 0)) == 2000
    assert port.in_waiting == 0


def test_in_waiting_counts_a_long_line_still_being_put_together(sim, port):
    # Longer than the queue and without its line end yet: the binding holds its start.
    sim.command("sendhex " + hex_of(b"A" * 6000))
    wait_until(lambda: port.read_line(0) is None and port.in_waiting == 6000,
               port.wait_received, "6000 bytes waiting")
    sim.command("sendhex 0d 0a")
    assert port.read_line(BOUND) == "A" * 6000
    assert port.in_waiting == 0


def test_out_waiting_counts_held_output_until_it_has_gone(sim, port):
    assert port.out_waiting == 0
    sim.command("xoff")
    sim.wait_report("STOPPED")  # the host's output is held from here on
    port.write_binary(b"A" * 1000)
    port.write_binary(b"B" * 500)
    # Bytes the transmit worker is writing count as much as those still queued.
    assert port.out_waiting == 1500
    sim.command("xon")
    wait_until(lambda: port.out_waiting == 0, port.wait_tx_empty, "the output gone")
    port.write_line("\r\nCOUNT")
    heard = 1500 + len("\r\nCOUNT\n")
    assert [port.read_line(BOUND), port.read_line(BOUND)] == ["?", "COUNT %d" % heard]


def test_reset_input_buffer_throws_away_what_came_and_sends_nothing(sim, port):
    sim.command("sendhex " + hex_of(b"OLD LINE\r\nHALF"))
    wait_until(lambda: port.in_waiting == 14, port.wait_received, "14 bytes queued")
    port.reset_input_buffer()
    assert port.in_waiting == 0
    assert port.read_line(0) is None
    assert port.read_binary(10, 0) == b""
    assert sim.stats() == (0, 0, 0)  # not a byte sent, no ESC
    assert port.query("PING", timeout=BOUND) == "PONG"


def test_reset_input_buffer_drops_a_long_line_the_binding_was_putting_together(sim, port):
    sim.command("sendhex " + hex_of(b"A" * 6000))
    wait_until(lambda: port.read_line(0) is None and port.in_waiting == 6000,
               port.wait_received, "6000 bytes waiting")
    port.reset_input_buffer()
    assert port.in_waiting == 0
    assert port.query("PING", timeout=BOUND) == "PONG"  # not the rest of the A line


def test_after_reset_input_buffer_the_next_arrival_is_announced_again(sim, port):
    with tavrelcom.MessageTarget() as target:
        port.attach_messages(target, 0x400, tavrelcom.NOTIFY_RECEIVED)
        sim.command("send FIRST")
        assert target.get(BOUND) == (0x400, tavrelcom.NOTIFY_RECEIVED)
        # Unread, the line keeps the announcement from coming again; the
        # discard clears that, as a read emptying the queue would.
        wait_until(lambda: port.in_waiting == len("FIRST\r\n"), port.wait_received, "FIRST whole")
        while target.get(0) is not None:  # nothing left over to stand in for the next post
            pass
        port.reset_input_buffer()
        sim.command("send SECOND")
        assert target.get(BOUND) == (0x400, tavrelcom.NOTIFY_RECEIVED)
        assert port.read_line(BOUND) == "SECOND"
