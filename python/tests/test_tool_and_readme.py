"""The smoke tool and the README's Python example, run as a user would."""

import os
import subprocess
import sys

from conftest import BOUND, PORT


def run(arguments, stdin=""):
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    return subprocess.run([sys.executable] + arguments, input=stdin, capture_output=True,
                          text=True, encoding="utf-8", env=env, timeout=BOUND * 3)


def test_the_smoke_tool_identifies_and_echoes_typed_lines(sim):
    result = run(["-m", "tavrelcom", str(PORT), "--name", "SIM"], "PING\nECHO caf\u00e9\nECHO \u20ac\n")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "identification passed" in lines[0]
    assert "< PONG" in lines
    assert "< caf\u00e9" in lines
    assert any(line.startswith("# not sent:") and "latin-1" in line for line in lines)
    assert lines[-1] == "# COM%d closed" % PORT
    sim.wait_report("RX ECHO caf\\xE9")


def test_the_smoke_tool_opens_a_device_by_its_path(sim):
    result = run(["-m", "tavrelcom", sim.path], "PING\n")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("# %s open in " % sim.path)
    assert "< PONG" in lines
    assert lines[-1] == "# %s closed" % sim.path


def test_the_smoke_tool_says_why_a_port_did_not_open(sim):
    for port, error in ((str(PORT), "IdentificationFailed"), ("0", "PortNotFound"),
                        ("COM256", "InvalidPortName")):
        result = run(["-m", "tavrelcom", port, "--name", "OTHER"])
        assert result.returncode == 1
        assert error in result.stderr


def readme_example(heading, language):
    with open(os.environ["TAVRELCOM_README"], encoding="utf-8") as readme:
        text = readme.read()
    section = text.index("\n## %s\n" % heading)
    start = text.index("```%s\n" % language, section) + len(language) + 4
    return text[start:text.index("\n```", start)]


def test_the_readme_python_example_runs_as_written(sim, tmp_path):
    example = tmp_path / "example.py"
    example.write_text(readme_example("From Python", "python"), encoding="utf-8")
    result = run([str(example)])
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["PING -> PONG", "< caf\u00e9"]


def test_the_smoke_tool_refuses_an_unknown_encoding_in_one_line(sim):
    result = run(["-m", "tavrelcom", str(PORT), "--encoding", "nope"])
    assert result.returncode == 2
    assert "Traceback" not in result.stderr
    assert "unknown encoding 'nope'" in result.stderr
    assert sim.count("RX VER") == 0 and sim.stats()[0] == 0  # the port was never opened
