"""Finding the library, opening ports, and why an open failed."""

import os
import shutil
import subprocess
import sys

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
    # The refusal left the port free.
    with tavrelcom.open(PORT) as port:
        assert port.query("PING") == "PONG"


def test_identification_falls_back_to_19200_baud(start_sim):
    sim = start_sim("--name", "SIM", "--hear", "19200")
    with tavrelcom.open(PORT, "SIM") as port:
        port.set_params(19200, tavrelcom.Flow.XONXOFF)
        assert port.query("PING") == "PONG"
    sim.wait_report("BAUD 19200")


def test_ports_that_do_not_exist(monkeypatch, tmp_path):
    plain_file = tmp_path / "plain"
    plain_file.write_text("")
    cases = [
        (0, None, "TAVRELCOM_COM0 is not set"),
        (7, str(tmp_path / "missing"), "missing"),
        (8, str(plain_file), "not a serial device"),
    ]
    for number, mapped, detail in cases:
        if mapped is None:
            monkeypatch.delenv("TAVRELCOM_COM%d" % number, raising=False)
        else:
            monkeypatch.setenv("TAVRELCOM_COM%d" % number, mapped)
        with pytest.raises(tavrelcom.PortNotFound) as caught:
            tavrelcom.open(number)
        assert detail in str(caught.value)
        assert isinstance(caught.value, tavrelcom.OpenFailed)


def test_a_port_already_open_is_busy(sim):
    with tavrelcom.open(PORT):
        with pytest.raises(tavrelcom.PortBusy) as caught:
            tavrelcom.open(PORT)
        assert "another program has it open" in str(caught.value)
        # With identification asked, a busy port is still busy, not a refusal.
        with pytest.raises(tavrelcom.PortBusy):
            tavrelcom.open(PORT, "SIM")


def test_a_port_held_by_another_process_is_busy(sim):
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sys, tavrelcom\n"
         "port = tavrelcom.open(%d)\nprint('open', flush=True)\nsys.stdin.read()\n" % PORT],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "open\n"
        with pytest.raises(tavrelcom.PortBusy):
            tavrelcom.open(PORT)
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    with tavrelcom.open(PORT) as port:
        assert port.query("PING") == "PONG"


@pytest.mark.parametrize("arguments, error", [
    ((10,), ValueError), ((-1,), ValueError), (("5",), TypeError), ((True,), TypeError),
    ((5, "S\0M"), ValueError), ((5, None, "A\0"), ValueError), ((5, 42), TypeError),
    ((5, "\u20ac"), UnicodeEncodeError),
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
