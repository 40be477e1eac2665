"""The Pascal unit and its console host, built with Free Pascal against libTavrelCOM.so."""

import os
import subprocess

import pytest

from conftest import BOUND, PORT, UNIT_DIR, fpc


@pytest.fixture(scope="module")
def example(tmp_path_factory):
    return fpc(os.path.join(UNIT_DIR, "TavrelExample.pas"), tmp_path_factory.mktemp("pascal"))


def run(program, *arguments):
    return subprocess.run([program] + list(arguments), capture_output=True, text=True,
                          timeout=BOUND * 3)


def block_sum(size):
    """What tavrel-sim's BLOCK sends, summed: byte i is (7 i + 3) mod 256."""
    return sum((i * 7 + 3) & 0xFF for i in range(size))


def test_the_console_host_identifies_queries_aborts_reads_a_block_and_closes(start_sim, example):
    sim = start_sim("--name", "SIM")
    result = run(example, str(PORT), "SIM")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "COM%d: SIM identified at 9600 baud" % PORT,
        "PING -> PONG",
        "HOLD 10000, PING -> PONG",
        "held: 10 bytes queued",
        "abort: 0 bytes queued",
        "PING -> PONG",
        "BLOCK 300 -> 300 bytes, sum %d" % block_sum(300),
        "closed: the handle is dead, error 6",
    ]
    reports = sim.settled_reports()
    assert reports.count("ESC") == 1
    assert "TXRAW 300" in reports
    assert not [line for line in reports if "held" in line]  # the abort dropped it
    assert reports.count("RX PING") == 3


@pytest.mark.parametrize("options, arguments, error", [
    (("--name", "SIM"), (str(PORT), "OTHER"), 1168),    # answered, not as asked
    (("--name", "SIM", "--hear", "never"), (str(PORT), "SIM"), 1460),  # nothing answered
    (("--name", "SIM"), ("0", "SIM"), 2),                # COM0: no device
])
def test_the_console_host_says_why_the_open_failed(start_sim, example, options, arguments, error):
    start_sim(*options)
    result = run(example, *arguments)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.strip() == "COM%s did not open: error %d" % (arguments[0], error)
