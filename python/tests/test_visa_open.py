"""The PyVISA backend: which resources it lists, what a name opens, and why an open failed."""

import os
import subprocess
import sys
import threading

import pytest

import pyvisa
import tavrelcom
from conftest import BOUND, PORT
from visa_support import RESOURCE, StatusCode, inst, raises_visa, rm  # noqa: F401


def test_the_backend_is_the_one_named(rm):
    assert type(rm.visalib).__module__.startswith("pyvisa_tavrel")
    assert rm.visalib.library_path == tavrelcom.library_path()
    assert "tavrelcom" in rm.visalib.get_debug_info()


def run_python(code, **environment):
    env = dict(os.environ, **environment)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=BOUND * 3)


def test_a_library_that_does_not_load_is_named_when_the_manager_is_made(tmp_path):
    missing = str(tmp_path / "no-such-library.so")
    result = run_python("import pyvisa\n"
                        "try:\n"
                        "    pyvisa.ResourceManager('@tavrel')\n"
                        "except OSError as error:\n"
                        "    print(error)\n", TAVRELCOM_LIBRARY=missing)
    assert result.returncode == 0, result.stderr
    assert "tavrel backend" in result.stdout and missing in result.stdout


def test_only_the_loaded_library_may_stand_before_the_at(tmp_path):
    loaded = tavrelcom.library_path()
    result = run_python("import pyvisa\n"
                        "print(pyvisa.ResourceManager(%r).visalib.library_path)\n"
                        "try:\n"
                        "    pyvisa.ResourceManager(%r)\n"
                        "except OSError as error:\n"
                        "    print(error)\n" % (loaded + "@tavrel", str(tmp_path) + "@tavrel"))
    assert result.returncode == 0, result.stderr
    shown, refused = result.stdout.splitlines()
    assert shown == loaded
    assert "TAVRELCOM_LIBRARY" in refused and loaded in refused


def test_every_com_number_the_listing_knows_is_a_resource(start_sim, rm):
    start_sim(port=PORT)
    start_sim(port=23)
    listed = rm.list_resources()
    assert RESOURCE in listed and "ASRL23::INSTR" in listed
    assert rm.list_resources("ASRL23::INSTR") == ("ASRL23::INSTR",)
    assert rm.list_resources("ASRL2?::INSTR") == ("ASRL23::INSTR",)
    assert rm.list_resources("GPIB?*::INSTR") == ()
    raises_visa(StatusCode.error_invalid_expression, rm.list_resources, "ASRL[::INSTR")


def fake_usb_adapter(root):
    """A sysfs tree under root with one USB serial port, ttyUSB0, as the port listing reads it."""
    device = root / "sys/devices/usb1/1-2/1-2:1.0/ttyUSB0"
    (device / "tty/ttyUSB0").mkdir(parents=True)
    (device / "tty/ttyUSB0/dev").write_text("188:0\n")
    (device / "tty/ttyUSB0/device").symlink_to("../..")
    (root / "sys/class/tty").mkdir(parents=True)
    (root / "sys/class/tty/ttyUSB0").symlink_to(
        "../../devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0")


@pytest.mark.parametrize("mapping, expected, absent", [
    (None, "ASRL/dev/ttyUSB0::INSTR", "ASRL3::INSTR"),
    ("/dev/ttyUSB0", "ASRL3::INSTR", "ASRL/dev/ttyUSB0::INSTR"),  # a number reaches it
])
def test_a_port_no_number_reaches_is_listed_by_its_device(sim, rm, tmp_path, monkeypatch,
                                                          mapping, expected, absent):
    tool = rm.visalib.get_debug_info()["port listing"]
    assert os.path.isfile(tool), tool
    fake_usb_adapter(tmp_path / "root")
    # The listing found first on PATH: the real one, reading the fake tree.
    (tmp_path / "bin").mkdir()
    wrapper = tmp_path / "bin" / os.path.basename(tool)
    wrapper.write_text('#!/bin/sh\nexec "%s" --root "%s" "$@"\n' % (tool, tmp_path / "root"))
    wrapper.chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (wrapper.parent, os.pathsep, os.environ["PATH"]))
    if mapping:
        monkeypatch.setenv("TAVRELCOM_COM3", mapping)
    listed = rm.list_resources()
    assert expected in listed and absent not in listed
    assert RESOURCE in listed


@pytest.mark.parametrize("name", [RESOURCE, "ASRL%d" % PORT, "ASRLCOM%d::INSTR" % PORT,
                                  "ASRLcom%d::INSTR" % PORT, "path"])
def test_each_form_of_a_name_opens_the_port(sim, rm, name):
    name = "ASRL%s::INSTR" % sim.path if name == "path" else name
    with rm.open_resource(name, read_termination="\r\n") as opened:
        assert opened.query("PING") == "PONG"
        assert opened.interface_type == pyvisa.constants.InterfaceType.asrl
        assert opened.resource_class == "INSTR"
        assert opened.resource_name == pyvisa.rname.to_canonical_name(name)
        assert opened.interface_number == (0 if "/" in name else PORT)
        assert opened.resource_manufacturer_name == "TavrelCOM"
    sim.wait_report("RX PING")


def test_a_missing_port_a_busy_one_and_a_bad_name_are_visa_errors(sim, rm, monkeypatch, tmp_path):
    monkeypatch.setenv("TAVRELCOM_COM7", str(tmp_path / "no-such-tty"))
    raises_visa(StatusCode.error_resource_not_found, rm.open_resource, "ASRL7::INSTR")
    raises_visa(StatusCode.error_resource_not_found, rm.open_resource, "ASRL%s::INSTR" % tmp_path)
    raises_visa(StatusCode.error_invalid_resource_name, rm.open_resource, "ASRLCOM256::INSTR")
    raises_visa(StatusCode.error_invalid_resource_name, rm.open_resource, "NOTVISA::1")
    # Not a serial resource: nothing this backend could open.
    raises_visa(StatusCode.error_resource_not_found, rm.open_resource, "GPIB0::12::INSTR")
    with rm.open_resource(RESOURCE):
        raises_visa(StatusCode.error_resource_busy, rm.open_resource, RESOURCE)
    with tavrelcom.open(PORT):
        raises_visa(StatusCode.error_resource_busy, rm.open_resource, RESOURCE)
    # Once released the port opens again.
    with rm.open_resource(RESOURCE, read_termination="\r\n") as opened:
        assert opened.query("PING") == "PONG"


def test_a_plain_open_sends_nothing(sim, rm):
    with rm.open_resource(RESOURCE, read_termination="\r\n") as opened:
        assert opened.query("PING") == "PONG"
    assert not [line for line in sim.settled_reports() if line.startswith("RX ") and
                line != "RX PING"]


@pytest.mark.parametrize("name, trailer, code", [
    ("SIM", None, None),
    ("SIM", "REV B", None),
    ("OTHER", None, StatusCode.error_resource_not_found),
    ("SIM", "REV C", StatusCode.error_resource_not_found),
])
def test_identification_is_an_open_option(sim, rm, name, trailer, code):
    rm.visalib.identify_on_open(RESOURCE, name, trailer)
    try:
        if code is None:
            with rm.open_resource(RESOURCE, read_termination="\r\n") as opened:
                assert opened.query("PING") == "PONG"
        else:
            raises_visa(code, rm.open_resource, RESOURCE)
    finally:
        rm.visalib.identify_on_open(RESOURCE)
    sim.wait_report("RX VER")
    # Off again: the next open asks nothing.
    heard = sim.count("RX VER")
    with rm.open_resource(RESOURCE):
        pass
    assert sim.count("RX VER") == heard


def test_identification_is_asked_of_serial_resources_only(rm):
    for name in ("GPIB0::12::INSTR", "NOTVISA::1"):
        raises_visa(StatusCode.error_invalid_resource_name, rm.visalib.identify_on_open, name,
                    "SIM")


def test_two_instruments_answer_two_threads_at_once(start_sim, rm):
    start_sim(port=PORT)
    start_sim(port=23)
    replies, failures = {}, []

    def talk(resource):
        try:
            with rm.open_resource(resource, read_termination="\r\n") as opened:
                replies[resource] = [opened.query("ECHO %s %d" % (resource, i))
                                     for i in range(200)]
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=talk, args=(name,)) for name in (RESOURCE, "ASRL23::INSTR")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(BOUND * 3)
    assert not failures
    for resource in (RESOURCE, "ASRL23::INSTR"):
        assert replies[resource] == ["%s %d" % (resource, i) for i in range(200)]


def test_an_instrument_that_never_answers_the_identification_is_a_timeout(start_sim, rm):
    start_sim("--hear", "never")
    rm.visalib.identify_on_open("ASRL%d" % PORT, "SIM")
    try:
        raises_visa(StatusCode.error_timeout, rm.open_resource, RESOURCE)
    finally:
        rm.visalib.identify_on_open(RESOURCE)


def test_closing_the_manager_closes_its_resources_and_frees_the_ports(sim, rm):
    opened = rm.open_resource(RESOURCE)
    rm.close()
    with pytest.raises(pyvisa.errors.InvalidSession):
        opened.session
    with tavrelcom.open(PORT) as port:
        assert port.query("PING") == "PONG"


def test_an_operation_the_backend_lacks_is_not_supported(inst):
    raises_visa(StatusCode.error_nonsupported_operation, inst.lock_excl)
    raises_visa(StatusCode.error_nonsupported_operation, inst.assert_trigger)
    raises_visa(StatusCode.error_nonsupported_operation, inst.enable_event,
                pyvisa.constants.EventType.service_request, pyvisa.constants.EventMechanism.queue)
    assert inst.query("PING") == "PONG"
