"""Every code block of the host guides (docs/hosts/*.md), run as a reader would run it.

A block is either run or visibly marked as not run. Written just above the
opening fence (blank lines between are fine):

    <!-- run
    file: examples/minimal_host.c   the block is this file of the tree, as it is
    platforms: linux                C only: where it compiles (linux windows when not given)
    sim: --name SIM                 tavrel-sim's options; COM5 is mapped to its pty
    args: 5 SIM                     the program's arguments
    exit: 0                         the expected exit status (0 when not given)
    reported: ESC                   a line the instrument must have reported (repeatable)
    has: PING -> PONG               a line the output must hold (repeatable)
    stdout:                         the exact output, one line each, up to the end
    PING -> PONG
    -->

Without stdout, a ```text block right after the run block is its exact output.

or a line starting with "*Untested" that says why; `<!-- compile -->` above
such a line has it compiled all the same (C and C++ by both mingw-w64
compilers, C# by mcs, Python by the interpreter), not run. A block that shows a piece
of a file of the tree says so with `<!-- part of: PATH -->` above it and must
stand in that file as it is, run or not. Blocks marked `text` are
output or prototypes and are not run. How each language runs:

- c, cpp: compiled with -Wall -Wextra -Werror against include/ and the native
  libTavrelCOM.so, and run; also compiled (not linked) by both mingw-w64
  compilers, so the Windows branches are compiled too;
- python: the interpreter of these tests, with python/ on PYTHONPATH;
- csharp: mcs with bindings/dotnet/TavrelCOM.cs, run by mono;
- pascal: fpc with bindings/pascal/TavrelCOM.pas, run.
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest

from conftest import BOUND, BUILD, ROOT, fpc

GUIDES = sorted(glob.glob(os.path.join(ROOT, "docs", "hosts", "*.md")))
FENCE = re.compile(r"^```(\S*)[^\n]*\n(.*?)^```[ \t]*$", re.M | re.S)
COMPILE = re.compile(r"<!--\s*compile\s*-->")
PART_OF = re.compile(r"<!--\s*part of:\s*(\S+)\s*-->")
RUN = re.compile(r"<!--\s*run\b(.*?)-->\s*\Z", re.S)
UNTESTED = re.compile(r"^\*Untested\b[^\n]*\n\s*\Z", re.M)
NOT_RUN = {"text"}
RUNNERS = {}
COMPILERS = {}  # for blocks marked untested and <!-- compile -->: built, not run


def blocks(path):
    """(line, language, code, annotation) for each fenced block of a page."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found, previous_end = [], 0
    matches = list(FENCE.finditer(text))
    for index, match in enumerate(matches):
        before = text[previous_end:match.start()]
        run = RUN.search(before)
        untested = UNTESTED.search(before)
        annotation = ("run", run.group(1)) if run else ("untested", None) if untested else (None, None)
        if run and "stdout:" not in run.group(1):
            shown = shown_output(text, match, matches[index + 1:index + 2])
            if shown is not None:
                annotation = ("run", run.group(1).rstrip() + "\nstdout:\n" + shown)
        part_of = PART_OF.search(before)
        line = text.count("\n", 0, match.start()) + 1
        found.append((line, match.group(1), match.group(2),
                      annotation + (part_of and part_of.group(1), bool(COMPILE.search(before)))))
        previous_end = match.end()
    return found


def shown_output(text, match, following):
    """The text block right after a run block, which the page shows as its output."""
    if not following or following[0].group(1) != "text":
        return None
    if text[match.end():following[0].start()].strip():
        return None
    return following[0].group(2)


def parse_run(text):
    plan = {"sim": None, "args": [], "exit": 0, "reported": [], "has": [], "stdout": None,
            "file": None, "platforms": ["linux", "windows"]}
    lines = text.strip("\n").splitlines()
    for index, line in enumerate(lines):
        key, _, value = line.strip().partition(":")
        value = value.strip()
        if key == "stdout":
            plan["stdout"] = [l for l in lines[index + 1:]]
            break
        if key == "sim":
            plan["sim"] = shlex.split(value)
        elif key == "args":
            plan["args"] = shlex.split(value)
        elif key == "platforms":
            plan["platforms"] = value.split()
        elif key == "file":
            plan["file"] = value
        elif key == "exit":
            plan["exit"] = int(value)
        elif key in ("reported", "has"):
            plan[key].append(value)
        else:
            raise AssertionError("unknown key %r in a run annotation" % key)
    return plan


def snippets():
    for path in GUIDES:
        for line, language, code, annotation in blocks(path):
            if language in NOT_RUN:
                continue
            name = "%s:%d" % (os.path.relpath(path, ROOT), line)
            yield pytest.param(path, line, language, code, annotation, id=name)


def command(program, arguments, env=None):
    run_env = dict(os.environ, PYTHONIOENCODING="utf-8", LANG="C.UTF-8", **(env or {}))
    return subprocess.run(program + arguments, capture_output=True, text=True, encoding="utf-8",
                          env=run_env, timeout=BOUND * 6)


def built(program, what):
    result = command(program, [])
    assert result.returncode == 0, "%s failed:\n%s%s" % (what, result.stdout, result.stderr)


def runner(*languages):
    def register(function):
        for language in languages:
            RUNNERS[language] = function
        return function
    return register


C_COMPILERS = {"c": ("cc", "-std=c11", "gcc"), "cpp": ("c++", "-std=c++17", "g++")}


def c_source(language, code, where):
    source = where / ("snippet.c" if language == "c" else "snippet.cpp")
    source.write_text(code, encoding="utf-8")
    flags = ["-Wall", "-Wextra", "-Werror", C_COMPILERS[language][1], "-I", os.path.join(ROOT, "include")]
    return source, flags


def compile_for_windows(language, code, where):
    source, flags = c_source(language, code, where)
    crosses = ["%s-%s" % (target, C_COMPILERS[language][2])
               for target in ("i686-w64-mingw32", "x86_64-w64-mingw32")]
    for cross in filter(shutil.which, crosses):
        built([cross] + flags + ["-c", str(source), "-o", str(where / (cross + ".o"))],
              "compiling with " + cross)


COMPILERS["c"] = COMPILERS["cpp"] = compile_for_windows


@runner("c", "cpp")
def prepare_c(language, code, where, plan):
    source, flags = c_source(language, code, where)
    exe = str(where / "snippet")
    built([C_COMPILERS[language][0]] + flags + [str(source), "-o", exe, "-L", BUILD, "-lTavrelCOM",
                                                "-Wl,-rpath," + BUILD], "compiling natively")
    if "windows" in plan["platforms"]:
        compile_for_windows(language, code, where)
    return [exe], {}


def compile_python(language, code, where):
    compile(code, "snippet.py", "exec")


COMPILERS["python"] = compile_python


@runner("python")
def prepare_python(language, code, where, plan):
    source = where / "snippet.py"
    source.write_text(code, encoding="utf-8")
    return [sys.executable, str(source)], {"PYTHONPATH": os.path.join(ROOT, "python")}


def compile_csharp(language, code, where):
    source = where / "Snippet.cs"
    source.write_text(code, encoding="utf-8")
    exe = str(where / "Snippet.exe")
    built(["mcs", "-nologo", "-warnaserror", "-r:System.dll", "-out:" + exe,
           os.path.join(ROOT, "bindings", "dotnet", "TavrelCOM.cs"), str(source)], "mcs")
    return exe


COMPILERS["csharp"] = compile_csharp


@runner("csharp")
def prepare_csharp(language, code, where, plan):
    exe = compile_csharp(language, code, where)
    library_path = BUILD + (":" + os.environ["LD_LIBRARY_PATH"] if os.environ.get("LD_LIBRARY_PATH") else "")
    return ["mono", exe], {"LD_LIBRARY_PATH": library_path}


@runner("pascal")
def prepare_pascal(language, code, where, plan):
    program = re.search(r"^program\s+(\w+)\s*;", code, re.M | re.I)
    assert program, "a Pascal snippet is a whole program"
    source = where / (program.group(1) + ".pas")
    source.write_text(code, encoding="utf-8")
    return [fpc(source, where)], {}


def test_there_are_guides():
    names = {os.path.basename(path) for path in GUIDES}
    assert {"README.md", "c.md", "python.md", "csharp.md", "vba.md", "pascal.md", "labview.md"} <= names


def check_snippet(start_sim, where, language, code, annotation):
    """Runs one block as its annotation says; fails on any difference."""
    kind, text = annotation[:2]
    part_of = annotation[2] if len(annotation) > 2 else None
    compile_only = annotation[3] if len(annotation) > 3 else False
    if part_of:
        with open(os.path.join(ROOT, part_of), encoding="utf-8", newline="") as f:
            assert code in f.read().replace("\r\n", "\n"), "the block no longer stands in %s" % part_of
    assert kind is not None, "neither run nor marked *Untested*: give it a <!-- run --> annotation"
    if kind == "untested" and compile_only:
        assert language in COMPILERS, "no compiler for %r blocks" % language
        COMPILERS[language](language, code, where)
        pytest.skip("compiled; marked untested in the page")
    if kind == "untested":
        pytest.skip("marked untested in the page")
    assert language in RUNNERS, "no runner for %r blocks" % language
    plan = parse_run(text)
    if plan["file"]:
        with open(os.path.join(ROOT, plan["file"]), encoding="utf-8") as f:
            assert code == f.read(), "the block is no longer %s as it is" % plan["file"]
    sim = start_sim(*plan["sim"]) if plan["sim"] is not None else None
    program, env = RUNNERS[language](language, code, where, plan)
    result = command(program, plan["args"], env)
    assert result.returncode == plan["exit"], result.stdout + result.stderr
    output = result.stdout.splitlines()
    if plan["stdout"] is not None:
        assert output == plan["stdout"], result.stderr
    for wanted in plan["has"]:
        assert wanted in output, result.stdout + result.stderr
    if plan["reported"]:
        reports = sim.settled_reports()
        for wanted in plan["reported"]:
            assert wanted in reports, "\n".join(reports)


@pytest.mark.parametrize("path, line, language, code, annotation", list(snippets()))
def test_a_guide_snippet_runs_as_written(start_sim, tmp_path, path, line, language, code, annotation):
    check_snippet(start_sim, tmp_path, language, code, annotation)


PAGE = """Intro.

<!-- run
sim: --name SIM
reported: RX PING
stdout:
PONG
-->
```python
import tavrelcom
with tavrelcom.open(5) as port:
    print(port.query("PING"))
```

<!-- part of: bindings/vba/TavrelCOM.bas -->
<!-- compile -->
*Untested: needs Windows.*

```vb
MsgBox "x"
```

```c
int main(void) { return 0; }
```

```text
output, not code
```
"""


def test_the_runner_reads_what_each_block_is_marked(tmp_path):
    page = tmp_path / "page.md"
    page.write_text(PAGE, encoding="utf-8")
    found = [(language, annotation[0], annotation[2]) for _, language, _, annotation in blocks(str(page))]
    assert [annotation[3] for _, _, _, annotation in blocks(str(page))] == [False, True, False, False]
    assert found == [("python", "run", None), ("vb", "untested", "bindings/vba/TavrelCOM.bas"),
                     ("c", None, None), ("text", None, None)]
    plan = parse_run(blocks(str(page))[0][3][1])
    assert (plan["sim"], plan["reported"], plan["stdout"]) == (["--name", "SIM"], ["RX PING"], ["PONG"])


@pytest.mark.parametrize("annotation, fault", [
    ("sim: --name SIM\nstdout:\nPING", "assert ['PONG'] == ['PING']"),          # other output
    ("sim: --name SIM\nreported: RX PONG\nstdout:\nPONG", "RX PING"),             # the sim heard other
    ("sim: --name SIM\nexit: 3\nstdout:\nPONG", "PONG"),                          # another status
    ("file: examples/minimal_host.c\nsim: --name SIM", "no longer examples/minimal_host.c"),
])
def test_the_runner_fails_a_block_that_does_not_do_what_its_page_says(start_sim, tmp_path,
                                                                     annotation, fault):
    code = 'import tavrelcom\nwith tavrelcom.open(5) as port:\n    print(port.query("PING"))\n'
    with pytest.raises(AssertionError) as failure:
        check_snippet(start_sim, tmp_path, "python", code, ("run", annotation))
    assert fault in str(failure.value)


@pytest.mark.skipif(not shutil.which("i686-w64-mingw32-gcc"), reason="no mingw-w64")
def test_the_runner_compiles_the_windows_branch_of_a_c_block(start_sim, tmp_path):
    code = "#ifdef _WIN32\nnot C at all\n#endif\nint main(void) { return 0; }\n"
    with pytest.raises(AssertionError, match="compiling with i686-w64-mingw32-gcc failed"):
        check_snippet(start_sim, tmp_path, "c", code, ("run", "stdout:"))
    check_snippet(start_sim, tmp_path, "c", code, ("run", "platforms: linux\nstdout:"))


def test_the_runner_fails_a_piece_that_left_its_file(start_sim, tmp_path):
    part = ("untested", None, "bindings/vba/TavrelCOM.bas")
    with pytest.raises(AssertionError, match="no longer stands in bindings/vba/TavrelCOM.bas"):
        check_snippet(start_sim, tmp_path, "vb", "Public Sub NotThere()\n", part)
    with pytest.raises(pytest.skip.Exception):
        check_snippet(start_sim, tmp_path, "vb", "Public Sub TavrelCOMExample()\n", part)


@pytest.mark.skipif(not shutil.which("i686-w64-mingw32-gcc"), reason="no mingw-w64")
def test_the_runner_compiles_an_untested_block_marked_compile(start_sim, tmp_path):
    compiled = ("untested", None, None, True)
    with pytest.raises(AssertionError, match="compiling with i686-w64-mingw32-gcc failed"):
        check_snippet(start_sim, tmp_path, "c", "#include <windows.h>\nvoid f(void) { Nope(); }\n", compiled)
    with pytest.raises(pytest.skip.Exception, match="compiled"):
        check_snippet(start_sim, tmp_path, "c", "#include <windows.h>\nvoid f(void) { Sleep(1); }\n", compiled)


def test_the_runner_refuses_an_unmarked_block(start_sim, tmp_path):
    with pytest.raises(AssertionError, match="neither run nor marked"):
        check_snippet(start_sim, tmp_path, "c", "int main(void) { return 0; }\n", (None, None))


def test_the_pages_name_only_what_exists():
    pages = GUIDES + glob.glob(os.path.join(ROOT, "docs", "*.md")) + [os.path.join(ROOT, "README.md")]
    result = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "check-links")] + pages,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout


SHOWN = """<!-- run
sim: --name SIM
-->
```python
print("PONG")
```

```text
PONG
```

<!-- run
sim: --name SIM
-->
```python
print("alone")
```

Prose between.

```text
not its output
```
"""


def test_a_text_block_right_after_a_run_block_is_its_output(tmp_path):
    page = tmp_path / "page.md"
    page.write_text(SHOWN, encoding="utf-8")
    found = blocks(str(page))
    assert parse_run(found[0][3][1])["stdout"] == ["PONG"]
    assert parse_run(found[2][3][1])["stdout"] is None, "prose between: the text block is not its output"
