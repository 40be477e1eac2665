"""PyVISA's own API over the tavrel backend, against the simulated instrument.

Only Debian's /usr/bin/python3 sees python3-pyvisa; tests/bindings/run builds its venv from
that interpreter, with the system's packages."""

import pytest

import pyvisa
from pyvisa import constants

from conftest import BOUND, PORT

RESOURCE = "ASRL%d::INSTR" % PORT
StatusCode = constants.StatusCode
BOUND_MS = int(BOUND * 1000)


def block_pattern(count):
    """What the instrument's BLOCK and IEEE commands send: byte i is (i * 7 + 3) & 0xFF."""
    return bytes((i * 7 + 3) & 0xFF for i in range(count))


def raises_visa(code, action, *arguments, **keywords):
    """Runs action and checks that it raised VisaIOError with code, raised by PyVISA's status
    handling and by nothing inside the backend before it."""
    with pytest.raises(pyvisa.VisaIOError) as caught:
        action(*arguments, **keywords)
    error = caught.value
    assert error.error_code == code, error
    assert error.__context__ is None and error.__cause__ is None
    last = caught.traceback[-1]
    assert last.name == "handle_return_value", str(caught.getrepr())
    return error


@pytest.fixture
def rm():
    manager = pyvisa.ResourceManager("@tavrel")
    yield manager
    manager.close()


@pytest.fixture
def inst(sim, rm):
    """The instrument on COM5, lines ending in CR LF both ways as it sends them."""
    opened = rm.open_resource(RESOURCE, read_termination="\r\n", write_termination="\n")
    yield opened
    opened.close()
