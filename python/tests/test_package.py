"""Installing the package as a user would, with no package index: `pip install ./python`
(the package's own build backend needs nothing), and the Linux wheel make-wheel makes."""

import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import BOUND, PORT

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def interpreters():
    """Each python3 on this machine (its real path), the one running the tests first."""
    found = []
    for candidate in (os.path.join(sys.base_prefix, "bin", "python3"), shutil.which("python3"),
                      "/usr/bin/python3"):
        if candidate and os.access(candidate, os.X_OK):
            real = os.path.realpath(candidate)
            if subprocess.run([real, "-c", "import venv, ensurepip"],
                              capture_output=True).returncode == 0 and real not in found:
                found.append(real)
    return found


def fresh_venv(python, where):
    """A venv of python's own, without the system's packages; its interpreter."""
    subprocess.run([python, "-m", "venv", str(where)], check=True, capture_output=True,
                   timeout=BOUND * 12)
    return os.path.join(str(where), "bin", "python")


def run(arguments, **options):
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=BOUND * 12,
                          **options)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def copy_source(where):
    target = os.path.join(str(where), "python")
    shutil.copytree(SOURCE, target, ignore=shutil.ignore_patterns(
        "__pycache__", "build", "*.egg-info", "libTavrelCOM*", "tavrel-ports*"))
    return target


@pytest.mark.parametrize("python", interpreters())
def test_pip_install_of_the_source_folder_needs_no_index(python, tmp_path):
    venv = fresh_venv(python, tmp_path / "venv")
    source = copy_source(tmp_path)
    # The README's command, as written; PIP_NO_INDEX makes it as on a machine without network.
    assert os.path.basename(source) == "python"
    run([venv, "-m", "pip", "install", "./python"], cwd=str(tmp_path),
        env=dict(os.environ, PIP_NO_INDEX="1"))
    said = run([venv, "-c", "import importlib.util, os, tavrelcom; "
                "print(tavrelcom.__version__, os.path.exists(os.path.join("
                "os.path.dirname(tavrelcom.__file__), 'py.typed')))"], cwd=str(tmp_path))
    assert said.split() == ["1.0.0", "True"]


def test_the_linux_wheel_holds_the_library_once_and_works_installed_offline(sim, tmp_path):
    build = os.path.dirname(os.environ["TAVRELCOM_LIBRARY"])
    wheel = run([sys.executable, os.path.join(SOURCE, "make-wheel"), str(tmp_path / "dist"),
                 "--linux", build]).strip()
    assert os.path.basename(wheel) == "tavrelcom-1.0.0-py3-none-linux_x86_64.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        tool = archive.getinfo("tavrelcom/tavrel-ports")
    assert [name for name in names if "TavrelCOM" in name] == ["tavrelcom/libTavrelCOM.so.1"]
    assert "tavrelcom/py.typed" in names
    assert tool.external_attr >> 16 & 0o111  # stays executable once installed
    venv = fresh_venv(interpreters()[0], tmp_path / "venv")
    run([venv, "-m", "pip", "install", "--no-index", wheel])
    env = {name: value for name, value in os.environ.items()
           if name not in ("TAVRELCOM_LIBRARY", "TAVRELCOM_PORTS", "LD_LIBRARY_PATH")}
    said = run([venv, "-c", "import tavrelcom\n"
                "print(tavrelcom.library_path())\n"
                "print(tavrelcom.ports_tool())\n"
                "print(tavrelcom.find('SIM', ports=[%d]).device)\n"
                "with tavrelcom.open(%d, 'SIM') as port:\n"
                "    print(port.query('PING', timeout=%r))\n" % (PORT, PORT, BOUND)],
               cwd=str(tmp_path), env=env).splitlines()
    installed = os.path.join(str(tmp_path / "venv"), "lib")
    assert said[0].startswith(installed) and said[0].endswith("/tavrelcom/libTavrelCOM.so.1")
    assert said[1].startswith(installed) and said[1].endswith("/tavrelcom/tavrel-ports")
    assert said[2:] == [sim.path, "PONG"]
