"""The simulated instrument for the host-language tests: the Python binding's harness.

tests/bindings/run sets TAVRELCOM_SIM (tavrel-sim), TAVRELCOM_LIBRARY
(libTavrelCOM.so) and TAVRELCOM_ROOT (the source tree).
"""

import os
import runpy
import subprocess

ROOT = os.environ.get("TAVRELCOM_ROOT") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BUILD = os.path.dirname(os.path.realpath(os.environ.get("TAVRELCOM_LIBRARY", "")))

# One harness for the instrument: the Python binding's, read from its file.
_harness = runpy.run_path(os.path.join(ROOT, "python", "tests", "conftest.py"))

BOUND = _harness["BOUND"]
PORT = _harness["PORT"]
start_sim = _harness["start_sim"]

UNIT_DIR = os.path.join(ROOT, "bindings", "pascal")


def fpc(source, out_dir):
    """Compiles a program with the unit, warnings as errors; the executable's path."""
    result = subprocess.run(
        ["fpc", "-vw", "-Sew", "-FU" + str(out_dir), "-FE" + str(out_dir), "-Fu" + UNIT_DIR,
         "-Fl" + BUILD, "-k-rpath=" + BUILD, str(source)],
        capture_output=True, text=True, timeout=BOUND * 6)
    assert result.returncode == 0, result.stdout + result.stderr
    return os.path.join(str(out_dir), os.path.splitext(os.path.basename(str(source)))[0])
