"""Checks on the built files, before anything runs: the DLL's export and import
tables as objdump reads them, and a host linked from the header alone."""

import os
import re
import shutil
import subprocess
import tempfile

OBJDUMP = "i686-w64-mingw32-objdump"
CXX = "i686-w64-mingw32-g++"

EXPORTS = ["TavrelCOMAbort", "TavrelCOMAttachEvent", "TavrelCOMAttachMsg", "TavrelCOMClose",
           "TavrelCOMGetError", "TavrelCOMOpen", "TavrelCOMRead", "TavrelCOMReadBinary",
           "TavrelCOMSetParam", "TavrelCOMWrite", "TavrelCOMWriteBinary"]

# DLLs every Windows installation has; nothing from a compiler's runtime.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "gdi32.dll",
               "ntdll.dll", "ws2_32.dll"}


def objdump(path):
    out = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, timeout=60)
    return out.returncode, out.stdout + out.stderr


def check_exports(dll):
    rc, text = objdump(dll)
    if rc != 0:
        return ["objdump failed: " + text.strip()[:200]]
    failures = []
    base = re.search(r"Export Address Table -- Ordinal Base (\d+)", text)
    if not base or base.group(1) != "1":
        failures.append("ordinal base is %s, expected 1" % (base.group(1) if base else "missing"))
    addresses = re.findall(r"^\s*\[\s*(\d+)\]\s+\+base\[\s*(\d+)\]", text, re.M)
    if len(addresses) != len(EXPORTS):
        failures.append("%d export addresses, expected %d" % (len(addresses), len(EXPORTS)))
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    names = re.findall(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", table[1].split("\n\n")[0], re.M) \
        if len(table) == 2 else []
    # objdump numbers the name table from 0: ordinal = index + base.
    got = [(int(i) + 1, n) for i, n in names]
    want = list(enumerate(EXPORTS, start=1))
    if got != want:
        failures.append("exports %s, expected %s" % (got, want))
    if any("@" in n or n.startswith("_") for _, n in got):
        failures.append("decorated export names: %s" % [n for _, n in got])
    return failures


def check_imports(dll):
    rc, text = objdump(dll)
    if rc != 0:
        return ["objdump failed: " + text.strip()[:200]]
    dlls = re.findall(r"DLL Name:\s*(\S+)", text)
    if not dlls:
        return ["no import table found"]
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    return ["imports non-system DLLs: %s" % foreign] if foreign else []


def check_header_link(repo, dll_build, env, say):
    """Builds header_host.cpp against the import library and runs it beside the DLL."""
    implib = os.path.join(dll_build, "libTavrelCOM.dll.a")
    dll = os.path.join(dll_build, "TavrelCOM.dll")
    work = tempfile.mkdtemp(prefix="tavrelcom-header-link-")
    try:
        exe = os.path.join(work, "header_host.exe")
        build = subprocess.run(
            [CXX, "-std=c++17", "-Wall", "-Wextra", "-I", os.path.join(repo, "include"),
             os.path.join(repo, "tests", "wine", "header_host.cpp"), implib, "-static", "-o", exe],
            capture_output=True, text=True, timeout=120)
        if build.returncode != 0:
            undefined = sorted(set(re.findall(r"undefined reference to `([^']+)'", build.stderr)))
            detail = ("undefined: " + ", ".join(undefined)) if undefined else build.stderr[-300:]
            return ["a host using TavrelCOM.h does not link with libTavrelCOM.dll.a (%s)" % detail]
        if build.stderr.strip():
            say(build.stderr.strip())
            return ["warnings linking a host from the header: " + build.stderr.strip()[:300]]
        shutil.copy(dll, work)
        run = subprocess.run(["wine", exe], cwd=work, env=env, capture_output=True, timeout=120)
        if run.returncode != 0:
            return ["the header-built host failed with exit code %d" % run.returncode]
        return []
    finally:
        shutil.rmtree(work, ignore_errors=True)
