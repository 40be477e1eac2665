"""Finding the library, opening ports, and why an open failed."""

import os
import shutil
import subprocess
import sys
import types

import pytest

import tavrelcom
from conftest import PORT

PACKAGE_DIR = os.path.dirname(os.path.abspath(tavrelcom.__file__))


def run_python(code, env_changes, cwd=None):
    env = dict(os.environ)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60)


def fake_library(path, elf_class):
    """An ELF header of the given class (1: 32-bit, 2: 64-bit) and nothing more."""
    with open(path, "wb") as image:
        image.write(b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(57))


def test_library_from_the_environment_is_the_one_loaded():
    assert tavrelcom.library_path() == os.environ["TAVRELCOM_LIBRARY"]


OUR_BITS = 64 if sys.maxsize > 2**32 else 32
OTHER_BITS = 96 - OUR_BITS


@pytest.mark.parametrize("setup, expected", [
    ("missing", ["TAVRELCOM_LIBRARY", "no-such-library.so", "cannot open shared object"]),
    ("other bitness", ["a %d-bit library, this Python is %d-bit" % (OTHER_BITS, OUR_BITS)]),
    ("not a library", ["TAVRELCOM_LIBRARY", "not-a-library.so"]),
])
def test_a_library_that_does_not_load_is_named_in_the_error(tmp_path, setup, expected):
    paths = {"missing": tmp_path / "no-such-library.so",
             "other bitness": tmp_path / "libTavrelCOM.so",
             "not a library": tmp_path / "not-a-library.so"}
    path = paths[setup]
    if setup == "other bitness":
        fake_library(path, 1 if OTHER_BITS == 32 else 2)
    elif setup == "not a library":
        path.write_text("plain text\n")
    result = run_python("import tavrelcom\n"
                        "try:\n"
                        "    tavrelcom.open(5)\n"
                        "except tavrelcom.LibraryNotFound as error:\n"
                        "    print(error)\n", {"TAVRELCOM_LIBRARY": str(path)})
    assert result.returncode == 0, result.stderr
    assert "no TavrelCOM library could be loaded" in result.stdout
    for text in expected:
        assert text in result.stdout
    assert str(path) in result.stdout


def test_a_library_inside_the_package_is_found_without_the_environment(tmp_path):
    copy = tmp_path / "tavrelcom"
    shutil.copytree(PACKAGE_DIR, copy, ignore=shutil.ignore_patterns("__pycache__", "lib*.so*"))
    shutil.copy(os.environ["TAVRELCOM_LIBRARY"], copy / "libTavrelCOM.so")
    result = run_python("import tavrelcom; print(tavrelcom.library_path())",
                        {"TAVRELCOM_LIBRARY": None, "PYTHONPATH": str(tmp_path)}, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(copy / "libTavrelCOM.so")


@pytest.mark.parametrize("name, trailer", [
    (None, None), ("SIM", None), (None, "REV B"), ("SIM", "REV B"), (b"SIM", b"REV B"),
])
def test_open_with_and_without_identification(sim, name, trailer):
    with tavrelcom.open(PORT, name, trailer) as port:
        assert port.query("PING") == "PONG"
    asked = name is not None or trailer is not None
    assert sim.count("RX VER") == (1 if asked else 0)


@pytest.mark.parametrize("name, trailer", [("OTHER", None), (None, "REV C"), ("SIM", "REV C")])
def test_an_instrument_that_does_not_identify_as_expected_is_refused(sim, name, trailer):
    with pytest.raises(tavrelcom.IdentificationFailed) as caught:
        tavrelcom.open(PORT, name, trailer)
    assert isinstance(caught.value, tavrelcom.OpenFailed)
    assert isinstance(caught.value, OSError)
    assert "COM%d" % PORT in str(caught.value)
    assert caught.value.answered
    # The refusal left the port free.
    with tavrelcom.open(PORT) as port:
        assert port.query("PING") == "PONG"


def test_identification_falls_back_to_19200_baud(start_sim):
    sim = start_sim("--name", "SIM", "--hear", "19200")
    with tavrelcom.open(PORT, "SIM") as port:
        assert (port.baud, port.flow) == (19200, tavrelcom.Flow.XONXOFF)  # no set_params needed
        assert port.query("PING") == "PONG"
    sim.wait_report("BAUD 19200")


def by_id_link(tmp_path):
    """Where a /dev/serial/by-id style link to the instrument goes."""
    folder = tmp_path / "serial" / "by-id"
    folder.mkdir(parents=True)
    return folder / "usb-Tavrel_SIM_A1B2C3-if00-port0"


# How a port is named to open(), from the instrument's pty path and its link;
# the device the port then says it is, and its COM number.
OPENED_AS = {
    "pty path": (lambda path, link: path, lambda path, link: path, None),
    "by-id link": (lambda path, link: str(link), lambda path, link: str(link), None),
    "pathlib path": (lambda path, link: link, lambda path, link: str(link), None),
    "bytes path": (lambda path, link: os.fsencode(path), lambda path, link: path, None),
    "COM23": (lambda path, link: "COM23", lambda path, link: "COM23", 23),
    "com23": (lambda path, link: "com23", lambda path, link: "com23", 23),
    "number 23": (lambda path, link: 23, lambda path, link: "COM23", 23),
}


@pytest.mark.parametrize("how", sorted(OPENED_AS))
def test_open_by_path_and_by_com_name(start_sim, tmp_path, how):
    link = by_id_link(tmp_path)
    sim = start_sim("--name", "SIM", "--link", str(link), port=23)
    argument, device, number = OPENED_AS[how]
    with tavrelcom.open(argument(sim.path, link), "SIM") as port:
        assert port.device == device(sim.path, link)
        assert port.number == number
        assert device(sim.path, link) in repr(port)
        assert port.query("PING") == "PONG"
    assert sim.count("RX VER") == 1
    # Closed: free for the next open, by another name of the same device.
    with tavrelcom.open(sim.path) as port:
        assert port.query("PING") == "PONG"


class Holders:
    """Ports held open by other processes."""

    def __init__(self, start_sim):
        self._start_sim = start_sim
        self._processes = []

    def hold(self):
        """An instrument on COM5 that another process has open by its path; the path."""
        sim = self._start_sim("--name", "SIM")
        holder = subprocess.Popen(
            [sys.executable, "-c", "import sys, tavrelcom\n"
             "port = tavrelcom.open(sys.argv[1])\nprint('open', flush=True)\nsys.stdin.read()\n",
             sim.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._processes.append(holder)
        assert holder.stdout.readline() == "open\n"
        return sim.path

    def release(self):
        for holder in self._processes:
            holder.stdin.close()
            holder.wait(timeout=30)
        self._processes = []


@pytest.fixture
def holders(start_sim):
    held = Holders(start_sim)
    yield held
    held.release()


# Each reason an open fails: what open() is given, the exception, the library's
# code, and what the message says.
OPEN_FAILURES = {
    "missing path": (lambda f: (str(f.tmp_path / "ttyUSB9"),),
                     tavrelcom.PortNotFound, 2, "no such port, or no serial device there"),
    "unmapped COM0": (lambda f: (0,), tavrelcom.PortNotFound, 2,
                      "no such port, or no serial device there"),
    "busy in another process": (lambda f: (f.holders.hold(), "SIM"),
                                tavrelcom.PortBusy, 5,
                                "access denied: another program has it open, "
                                "or this user may not use it"),
    "silent instrument": (lambda f: (f.start_sim("--hear", "never").path, "SIM"),
                          tavrelcom.IdentificationFailed, 1460,
                          "nothing answered the identification (name 'SIM')"),
    "wrong instrument": (lambda f: (f.start_sim("--name", "OTHER").path, "SIM", "REV B"),
                         tavrelcom.IdentificationFailed, 1168,
                         "an instrument answered, but not as asked (name 'SIM', trailer 'REV B')"),
    "bad name": (lambda f: ("COM256",), tavrelcom.InvalidPortName, 123,
                 "not a name a port can have"),
}
OPEN_FAILURE_KINDS = (tavrelcom.PortNotFound, tavrelcom.PortBusy, tavrelcom.IdentificationFailed,
                      tavrelcom.InvalidPortName)


@pytest.mark.parametrize("case", sorted(OPEN_FAILURES))
def test_each_open_failure_has_its_own_exception_and_code(start_sim, holders, tmp_path,
                                                          monkeypatch, case):
    monkeypatch.delenv("TAVRELCOM_COM0", raising=False)
    setup, kind, code, reason = OPEN_FAILURES[case]
    arguments = setup(types.SimpleNamespace(tmp_path=tmp_path, start_sim=start_sim,
                                          holders=holders))
    with pytest.raises(kind) as caught:
        tavrelcom.open(*arguments)
    error = caught.value
    assert error.winerror == code
    device = arguments[0] if isinstance(arguments[0], str) else "COM%d" % arguments[0]
    assert error.device == device
    assert str(error) == "[WinError %d] %s: %s" % (code, device, reason)
    assert [other for other in OPEN_FAILURE_KINDS if isinstance(error, other)] == [kind]
    if kind is tavrelcom.IdentificationFailed:
        assert error.answered == (code == 1168)


@pytest.mark.parametrize("device", [
    "COM256", "COM-1", "COM1x", "NUL", "", "com", "COM5\x01", "COM5\n", "dev/ttyUSB0",
    "/dev/" + "x" * 5000, 256, -1, "COM5\0", b"COM5\0", "COM5\0trailing",
])
def test_bad_names_are_refused_without_touching_a_device(sim, device):
    # COM5 is the instrument: a name cut short at a bad character would reach it.
    with pytest.raises(tavrelcom.InvalidPortName) as caught:
        tavrelcom.open(device, "SIM")
    assert caught.value.winerror == 123
    assert isinstance(caught.value, ValueError)
    assert sim.count("RX VER") == 0


def test_paths_that_are_no_serial_device_are_refused(tmp_path):
    plain_file = tmp_path / "plain"
    plain_file.write_text("")
    for path in (str(plain_file), str(tmp_path), "/dev/null"):
        with pytest.raises(tavrelcom.PortNotFound) as caught:
            tavrelcom.open(path)
        assert caught.value.winerror == 2
        assert str(caught.value) == ("[WinError 2] %s: no such port, or no serial device there"
                                     % path)
    assert plain_file.read_text() == ""


def test_ports_that_do_not_exist(monkeypatch, tmp_path):
    cases = [
        (0, None),
        (7, str(tmp_path / "missing")),
        (8, str(tmp_path / "no-folder" / "tty")),
    ]
    for number, mapped in cases:
        if mapped is None:
            monkeypatch.delenv("TAVRELCOM_COM%d" % number, raising=False)
        else:
            monkeypatch.setenv("TAVRELCOM_COM%d" % number, mapped)
        with pytest.raises(tavrelcom.PortNotFound) as caught:
            tavrelcom.open(number)
        assert "COM%d: no such port" % number in str(caught.value)
        assert caught.value.winerror == 2
        assert isinstance(caught.value, tavrelcom.OpenFailed)


def test_a_port_already_open_is_busy(sim):
    with tavrelcom.open(PORT):
        for again in (PORT, sim.path):
            with pytest.raises(tavrelcom.PortBusy) as caught:
                tavrelcom.open(again)
            # Held by this program: the message says so, not "another program".
            assert "this program has it open already" in str(caught.value)
            assert caught.value.winerror == 5
        # With identification asked, a busy port is still busy, not a refusal.
        with pytest.raises(tavrelcom.PortBusy):
            tavrelcom.open(PORT, "SIM")


def test_a_port_held_by_another_process_is_busy_until_it_closes(holders):
    holders.hold()
    with pytest.raises(tavrelcom.PortBusy) as caught:
        tavrelcom.open(PORT)
    assert "another program has it open" in str(caught.value)
    holders.release()
    with tavrelcom.open(PORT) as port:
        assert port.query("PING") == "PONG"


@pytest.mark.parametrize("arguments, error", [
    ((256,), ValueError), ((-1,), ValueError), ((5.0,), TypeError), ((True,), TypeError),
    ((None,), TypeError), ((5, "S\0M"), ValueError), ((5, None, "A\0"), ValueError),
    ((5, 42), TypeError), ((5, "\u20ac"), UnicodeEncodeError),
])
def test_bad_open_arguments_are_refused_before_the_port_is_touched(sim, arguments, error):
    with pytest.raises(error):
        tavrelcom.open(*arguments)
    assert sim.count("RX VER") == 0


def test_an_unknown_encoding_is_refused_at_open(sim):
    with pytest.raises(LookupError):
        tavrelcom.open(PORT, encoding="no-such-encoding")
    with tavrelcom.open(PORT) as port:  # nothing was left open
        assert port.query("PING") == "PONG"
