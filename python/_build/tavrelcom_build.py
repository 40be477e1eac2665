"""The package's own build backend (PEP 517), so that `pip install ./python` needs nothing
from a package index: no build requirements, only the standard library.

A wheel holds the tavrelcom package (and pyvisa_tavrel, its PyVISA backend) and, when a library was copied into the package folder
(libTavrelCOM.so.1, x86/ and x64/TavrelCOM.dll) with the tavrel-ports tool beside it, those
too, under the platform's tag; without them it is pure Python (py3-none-any)."""

import base64
import hashlib
import io
import os
import stat
import struct
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # before Python 3.11
    try:
        import tomli as tomllib
    except ImportError:
        tomllib = None

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGES = ("tavrelcom", "pyvisa_tavrel")
# Fixed times keep the archives the same for the same files.
_ZIP_TIME = (1980, 1, 1, 0, 0, 0)
_ELF_MACHINES = {3: "i686", 62: "x86_64", 183: "aarch64", 40: "armv7l"}
_PE_MACHINES = {0x14C: "win32", 0x8664: "win_amd64", 0xAA64: "win_arm64"}


def _project():
    if tomllib is None:
        raise RuntimeError("building tavrelcom needs Python 3.11 or later (tomllib), "
                           "or the tomli package")
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as text:
        return tomllib.load(text)["project"]


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"],
             "Version: " + project["version"], "Summary: " + project.get("description", "")]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    lines += ["Classifier: " + value for value in project.get("classifiers", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s; extra == "%s"' % (value, extra) for value in requirements]
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(HERE, readme), encoding="utf-8") as text:
            body = "\n" + text.read()
    return ("\n".join(lines) + "\n" + body).encode("utf-8")


def _entry_points(project):
    scripts = project.get("scripts", {})
    if not scripts:
        return None
    return ("[console_scripts]\n" + "".join("%s = %s\n" % item for item in scripts.items())
            ).encode("utf-8")


def _image_platform(path):
    """The wheel platform tag of an ELF or PE image, None when it is neither."""
    with open(path, "rb") as image:
        head = image.read(64)
        if head[:4] == b"\x7fELF":
            machine = struct.unpack_from("<H", head, 18)[0]
            return "linux_" + _ELF_MACHINES.get(machine, "unknown")
        if head[:2] == b"MZ" and len(head) >= 64:
            image.seek(struct.unpack_from("<I", head, 60)[0])
            pe = image.read(6)
            if pe[:4] == b"PE\0\0":
                return _PE_MACHINES.get(struct.unpack_from("<H", pe, 4)[0])
    return None


def _package_files():
    """(path in the wheel, path on disk, executable) of the packages, and their platforms."""
    files, platforms = [], set()
    walks = [os.walk(os.path.join(HERE, package)) for package in PACKAGES]
    for folder, subfolders, names in (entry for walk in walks for entry in walk):
        subfolders[:] = sorted(name for name in subfolders if name != "__pycache__")
        for name in sorted(names):
            if name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(folder, name)
            inside = os.path.relpath(path, HERE).replace(os.sep, "/")
            native = not name.endswith((".py", ".typed")) and _image_platform(path)
            if native:
                platforms.add(native)
            files.append((inside, path, bool(native) and os.access(path, os.X_OK)))
    return files, platforms


def _tag(platforms):
    return "py3-none-" + (".".join(sorted(platforms)) if platforms else "any")


def _dist_info(project):
    return "%s-%s.dist-info" % (project["name"].replace("-", "_"), project["version"])


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _meta_files(project, tag):
    info = _dist_info(project)
    wheel = ("Wheel-Version: 1.0\nGenerator: tavrelcom_build\nRoot-Is-Purelib: %s\n"
             % ("true" if tag.endswith("-any") else "false"))
    wheel += "".join("Tag: py3-none-%s\n" % platform
                     for platform in tag.split("-", 2)[2].split("."))
    files = [(info + "/METADATA", _metadata(project)), (info + "/WHEEL", wheel.encode())]
    entry_points = _entry_points(project)
    if entry_points:
        files.append((info + "/entry_points.txt", entry_points))
    return files


def _add(archive, name, data, executable=False):
    entry = zipfile.ZipInfo(name, _ZIP_TIME)
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
    archive.writestr(entry, data)


# -- the PEP 517 hooks ---------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    _, platforms = _package_files()
    info = _dist_info(project)
    for name, data in _meta_files(project, _tag(platforms)):
        path = os.path.join(metadata_directory, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    files, platforms = _package_files()
    tag = _tag(platforms)
    name = "%s-%s-%s.whl" % (project["name"].replace("-", "_"), project["version"], tag)
    record = []
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w") as archive:
        for inside, path, executable in files:
            with open(path, "rb") as source:
                data = source.read()
            _add(archive, inside, data, executable)
            record.append(_record_line(inside, data))
        for inside, data in _meta_files(project, tag):
            _add(archive, inside, data)
            record.append(_record_line(inside, data))
        record_name = _dist_info(project) + "/RECORD"
        record.append(record_name + ",,")
        _add(archive, record_name, ("\n".join(record) + "\n").encode())
    return name


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = "%s-%s" % (project["name"].replace("-", "_"), project["version"])
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as out:
        def add(inside, data, mode=0o644):
            entry = tarfile.TarInfo(base + "/" + inside)
            entry.size, entry.mode, entry.mtime = len(data), mode, 0
            out.addfile(entry, io.BytesIO(data))

        add("PKG-INFO", _metadata(project))
        for folder in ("_build",) + PACKAGES + ("tests",):
            for top, subfolders, names in os.walk(os.path.join(HERE, folder)):
                subfolders[:] = sorted(n for n in subfolders if n != "__pycache__")
                for file_name in sorted(names):
                    if file_name.endswith(".py") or file_name == "py.typed":
                        path = os.path.join(top, file_name)
                        with open(path, "rb") as source:
                            add(os.path.relpath(path, HERE).replace(os.sep, "/"), source.read())
        for file_name in ("pyproject.toml", "README.md"):
            with open(os.path.join(HERE, file_name), "rb") as source:
                add(file_name, source.read())
    return name
