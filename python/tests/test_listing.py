"""list_ports() and find(): what tavrel-ports lists and probes, as Python objects."""

import json
import os
import subprocess

import pytest

import tavrelcom
from conftest import BOUND, PORT



def tool_listing(*arguments):
    done = subprocess.run([tavrelcom.ports_tool(), "--json"] + list(arguments),
                          capture_output=True, timeout=BOUND * 3)
    return json.loads(done.stdout)


def test_the_tool_is_found_beside_the_library_or_through_the_variable(monkeypatch):
    found = tavrelcom.ports_tool()
    assert os.path.basename(found) == "tavrel-ports" and os.access(found, os.X_OK)
    monkeypatch.setenv("TAVRELCOM_PORTS", "/nonexistent/tavrel-ports")
    with pytest.raises(tavrelcom.PortsToolFailed, match="TAVRELCOM_PORTS"):
        tavrelcom.list_ports()


def test_list_ports_gives_what_the_tool_lists(sim):
    ports = tavrelcom.list_ports()
    assert [port.facts for port in ports] == tool_listing()
    mine = [port for port in ports if port.com == PORT]
    assert len(mine) == 1
    assert mine[0].device == sim.path and mine[0].com_numbers == (PORT,)
    assert mine[0].free and not mine[0].busy and mine[0].state == "free"
    assert mine[0].usb_id == "" and mine[0].probe is None
    for port in ports:  # every field the tool gives, under its name
        for name in ("device", "by_id", "vendor_id", "product_id", "manufacturer", "product",
                     "serial", "driver", "description", "state", "note"):
            assert getattr(port, name) == port.facts[name]


def test_a_port_this_program_has_open_is_listed_busy(sim):
    with tavrelcom.open(PORT):
        (mine,) = tavrelcom.list_ports(ports=[PORT])
        assert mine.busy and mine.com == PORT
    (mine,) = tavrelcom.list_ports(ports=[PORT])
    assert mine.free


def test_find_runs_the_probe_and_names_the_port(sim):
    found = tavrelcom.find("SIM", ports=[PORT])
    assert found is not None and found.com == PORT and found.device == sim.path
    assert found.probe.identified and found.probe.com == PORT and found.probe.restored
    assert sim.count("RX VER") == 1
    with tavrelcom.open(found.com, "SIM") as port:  # settings put back, port released
        assert port.query("PING", timeout=BOUND) == "PONG"


def test_find_gives_none_when_no_port_answers_as_asked(sim):
    assert tavrelcom.find("OTHER", ports=[PORT]) is None
    with pytest.raises(ValueError):
        tavrelcom.find("")


def test_list_ports_with_a_probe_shows_what_answered(sim):
    (mine,) = tavrelcom.list_ports(probe="", ports=[PORT])
    assert mine.probe.result == "answered"
    assert any(line.startswith("VER SIM") for line in mine.probe.lines)
