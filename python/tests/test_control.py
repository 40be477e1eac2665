"""The abort, line settings, latched errors, and the port's life cycle."""

import errno

import pytest

import tavrelcom
from conftest import BOUND, PORT


def test_abort_drops_held_output_sends_one_escape_and_reports_the_cancelled_write(sim, port):
    sim.command("xoff")
    sim.wait_report("STOPPED")  # the host's output is held from here on
    port.write("HELD OUTPUT\r")
    # Held output never drains; meanwhile the transmit worker's write is under way.
    assert not port.wait_tx_empty(0.3)
    port.abort()
    sim.wait_report("ESC")
    error = port.wait_error(BOUND)
    assert isinstance(error, tavrelcom.PortError) and isinstance(error, OSError)
    assert error.winerror == 995
    assert error.errno == errno.ECANCELED
    assert str(error) == "[WinError 995] " + tavrelcom.win32_text(995)
    assert "aborted" in error.strerror
    assert port.error is None  # looking cleared it
    sim.command("xon")
    assert port.query("PING", timeout=BOUND) == "PONG"
    assert sim.stats()[1] == 1
    assert not [line for line in sim.settled_reports() if "HELD" in line]


def test_abort_on_an_idle_port_sends_one_escape_and_latches_nothing(sim, port):
    port.abort()
    sim.wait_report("ESC")
    assert port.query("PING", timeout=BOUND) == "PONG"
    assert sim.stats()[1] == 1
    assert port.error is None
    assert port.wait_error(0.2) is None


@pytest.mark.parametrize("baud, flow, report", [
    (19200, tavrelcom.Flow.NONE, "BAUD 19200"),
    (115200, tavrelcom.Flow.RTSCTS, "BAUD 115200"),
    (4800, 1, "BAUD 4800"),
])
def test_set_params_reaches_the_line(sim, port, baud, flow, report):
    assert (port.baud, port.flow) == (9600, tavrelcom.Flow.XONXOFF)  # what the open set
    port.set_params(baud, flow)
    sim.wait_report(report)
    assert (port.baud, port.flow) == (baud, flow)
    assert isinstance(port.flow, tavrelcom.Flow)
    port.set_params(9600, tavrelcom.Flow.XONXOFF)
    assert port.query("PING", timeout=BOUND) == "PONG"


@pytest.mark.parametrize("baud, flow, error", [
    (0, tavrelcom.Flow.NONE, tavrelcom.SettingsRefused),
    (9600, 3, ValueError),
    (-1, tavrelcom.Flow.NONE, ValueError),
    (2 ** 32, tavrelcom.Flow.NONE, ValueError),
    ("9600", tavrelcom.Flow.NONE, ValueError),
])
def test_refused_settings_raise_and_leave_the_line_as_it_was(sim, port, baud, flow, error):
    with pytest.raises(error):
        port.set_params(baud, flow)
    assert (port.baud, port.flow) == (9600, tavrelcom.Flow.XONXOFF)
    assert port.query("PING", timeout=BOUND) == "PONG"
    assert [line for line in sim.settled_reports() if line.startswith("BAUD ")][-1] == "BAUD 9600"


def test_the_far_end_going_away_is_reported_after_the_lines_that_came(sim, port):
    assert port.error is None
    sim.command("send LAST WORDS")
    assert port.wait_received(BOUND)  # queued before the line goes: queued data survives
    sim.command("hangup")
    error = port.wait_error(BOUND)
    assert error is not None and error.winerror == 109
    assert port.read_line(BOUND) == "LAST WORDS"
    # Nothing more can come: a read without limit raises instead of waiting.
    with pytest.raises(tavrelcom.PortError) as caught:
        port.read_line()
    assert caught.value.winerror == 109
    with pytest.raises(tavrelcom.PortError):
        port.read_binary(10)


def test_a_read_waiting_without_limit_wakes_when_the_far_end_goes(sim, port):
    sim.command("hangup")
    with pytest.raises(tavrelcom.PortError) as caught:
        port.read_line()
    assert caught.value.winerror == 109
    assert port.error.winerror == 109


def test_close_is_idempotent_and_every_call_after_it_raises_value_error(sim):
    port = tavrelcom.open(PORT)
    assert not port.closed
    port.close()
    port.close()
    assert port.closed
    assert "closed" in repr(port)
    calls = [
        lambda: port.write("PING\n"), lambda: port.write_line("PING"),
        lambda: port.write_binary(b"x"), lambda: port.read_line(0),
        lambda: port.read_binary(1, 0), lambda: next(port.lines(0)),
        lambda: port.query("PING"), lambda: port.abort(),
        lambda: port.set_params(9600), lambda: port.error, lambda: port.fileno(),
        lambda: port.notification_fd(tavrelcom.NOTIFY_ERROR), lambda: port.wait_received(0),
        lambda: port.wait_tx_empty(0), lambda: port.wait_error(0),
        lambda: port.attach_messages(None, 0x400, 0), lambda: port.__enter__(),
        lambda: port.in_waiting, lambda: port.out_waiting, lambda: port.baud,
        lambda: port.flow, lambda: port.reset_input_buffer(),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="closed port"):
            call()
    # The port is free again.
    with tavrelcom.open(PORT) as again:
        assert again.query("PING", timeout=BOUND) == "PONG"


def test_with_closes_the_port_when_its_block_raises(sim):
    with pytest.raises(RuntimeError, match="instrument program failed"):
        with tavrelcom.open(PORT) as port:
            assert port.query("PING", timeout=BOUND) == "PONG"
            raise RuntimeError("instrument program failed")
    assert port.closed
    with tavrelcom.open(PORT) as again:  # released: no PortBusy
        assert again.query("PING", timeout=BOUND) == "PONG"


def test_the_error_classes():
    assert issubclass(tavrelcom.PortNotFound, tavrelcom.OpenFailed)
    assert issubclass(tavrelcom.PortBusy, tavrelcom.OpenFailed)
    assert issubclass(tavrelcom.IdentificationFailed, tavrelcom.OpenFailed)
    assert issubclass(tavrelcom.InvalidPortName, tavrelcom.OpenFailed)
    assert issubclass(tavrelcom.InvalidPortName, ValueError)
    for cls in (tavrelcom.OpenFailed, tavrelcom.QueueFull, tavrelcom.SettingsRefused,
                tavrelcom.PortError):
        assert issubclass(cls, tavrelcom.TavrelCOMError)
        assert issubclass(cls, OSError)
    broken = tavrelcom.PortError(109)
    assert (broken.winerror, broken.errno, broken.strerror) == (
        109, errno.EPIPE, "The pipe has been ended.")
    assert tavrelcom.win32_text(12345) == "Unknown error 12345."
