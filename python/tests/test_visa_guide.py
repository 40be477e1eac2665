"""The PyVISA guide's examples, run as written against the simulated instrument on COM5."""

import os
import re
import subprocess
import sys

import pytest

from conftest import BOUND

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "hosts",
                     "pyvisa.md")
# A python block, and the text block right after it: what the example prints.
_BLOCK = re.compile(r"```python\n(.*?)\n```\n(?:\s*```text\n(.*?)\n```\n)?", re.DOTALL)


def examples():
    with open(GUIDE, encoding="utf-8") as guide:
        text = guide.read()
    found = [(match.group(1), match.group(2)) for match in _BLOCK.finditer(text)]
    assert found, "the guide has no python examples"
    return found


@pytest.mark.parametrize("index", range(len(examples())))
def test_the_guide_example_runs_as_written(sim, tmp_path, index):
    code, printed = examples()[index]
    example = tmp_path / "example.py"
    example.write_text(code + "\n", encoding="utf-8")
    result = subprocess.run([sys.executable, str(example)], capture_output=True, text=True,
                            timeout=BOUND * 3, env=dict(os.environ, PYTHONIOENCODING="utf-8"))
    assert result.returncode == 0, result.stderr
    if printed is not None:
        assert result.stdout.splitlines() == printed.splitlines()
