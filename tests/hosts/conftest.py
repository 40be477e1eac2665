"""The simulated instrument for the host-language tests: the Python binding's harness.

tests/bindings/run sets TAVRELCOM_SIM (tavrel-sim), TAVRELCOM_LIBRARY
(libTavrelCOM.so) and TAVRELCOM_ROOT (the source tree).
"""

import importlib.util
import os

ROOT = os.environ.get("TAVRELCOM_ROOT") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BUILD = os.path.dirname(os.path.realpath(os.environ.get("TAVRELCOM_LIBRARY", "")))

_spec = importlib.util.spec_from_file_location(
    "binding_harness", os.path.join(ROOT, "python", "tests", "conftest.py"))
_harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_harness)

BOUND = _harness.BOUND
PORT = _harness.PORT
start_sim = _harness.start_sim
