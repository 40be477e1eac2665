"""Checks on the built files, before anything runs: the DLL's export and import
tables as objdump reads them, the MSVC import library's symbols, and a host
linked from the header alone."""

import os
import re
import shutil
import subprocess
import tempfile

from .arch import llvm_tool

# Reads PE32 and PE32+ alike.
OBJDUMP = "x86_64-w64-mingw32-objdump"

EXPORTS = ["TavrelCOMAbort", "TavrelCOMAttachEvent", "TavrelCOMAttachMsg", "TavrelCOMClose",
           "TavrelCOMGetError", "TavrelCOMOpen", "TavrelCOMRead", "TavrelCOMReadBinary",
           "TavrelCOMSetParam", "TavrelCOMWrite", "TavrelCOMWriteBinary", "TavrelCOMOpenDevice",
           "TavrelCOMOpenError", "TavrelCOMGetInfo", "TavrelCOMDiscardInput"]

# DLLs every Windows installation has; nothing from a compiler's runtime.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "gdi32.dll",
               "ntdll.dll", "ws2_32.dll"}


def objdump(path):
    out = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, timeout=60)
    return out.returncode, out.stdout + out.stderr


def check_exports(dll, arch):
    rc, text = objdump(dll)
    if rc != 0:
        return ["objdump failed: " + text.strip()[:200]]
    failures = []
    fmt = re.search(r"file format (\S+)", text)
    if not fmt or fmt.group(1) != arch.pe_format:
        failures.append("%s is %s, expected %s" % (os.path.basename(dll),
                                                  fmt.group(1) if fmt else "unknown",
                                                  arch.pe_format))
    base = re.search(r"Export Address Table -- Ordinal Base (\d+)", text)
    if not base or base.group(1) != "1":
        failures.append("ordinal base is %s, expected 1" % (base.group(1) if base else "missing"))
    addresses = re.findall(r"^\s*\[\s*(\d+)\]\s+\+base\[\s*(\d+)\]", text, re.M)
    if len(addresses) != len(EXPORTS):
        failures.append("%d export addresses, expected %d" % (len(addresses), len(EXPORTS)))
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    names = re.findall(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", table[1].split("\n\n")[0], re.M) \
        if len(table) == 2 else []
    # objdump numbers the name table from 0: ordinal = index + base. The
    # table runs in name order, the ordinals in the order the calls came.
    got = sorted((int(i) + 1, n) for i, n in names)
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


def def_entries(repo):
    """(name, argument bytes, ordinal) of each export, from the .def file."""
    path = os.path.join(repo, "src", "platform", "win", "TavrelCOM.def")
    with open(path) as f:
        return [(m.group(1), int(m.group(2)), int(m.group(3))) for m in
                (re.match(r"\s*(\w+)\s*=\s*\w+@(\d+)\s+@(\d+)\s*$", line) for line in f) if m]


def check_msvc_lib(repo, dll_build, arch):
    """TavrelCOM.lib: each call under the symbol an MSVC host compiled from the
    header asks for, importing the DLL's undecorated name."""
    lib = os.path.join(dll_build, "TavrelCOM.lib")
    if not os.path.exists(lib):
        return ["no TavrelCOM.lib (is llvm-dlltool installed? scripts/deps)"]
    out = subprocess.run([llvm_tool("llvm-readobj"), lib], capture_output=True, text=True,
                         timeout=60)
    if out.returncode != 0:
        return ["llvm-readobj failed: " + out.stderr.strip()[:200]]
    # One block per member: "Name type: ..." followed by its symbols.
    members = {}
    for block in out.stdout.split("File: ")[1:]:
        kind = re.search(r"Name type: (\S+)", block)
        symbols = re.findall(r"Symbol: (\S+)", block)
        for symbol in symbols:
            members[symbol] = kind.group(1) if kind else None
    failures = []
    if arch.stdcall:
        want = {"_%s@%d" % (name, size): "undecorate" for name, size, _ in def_entries(repo)}
    else:
        want = {name: "name" for name, _, _ in def_entries(repo)}
    if len(want) != 15:
        failures.append("%d exports read from TavrelCOM.def" % len(want))
    for symbol, kind in sorted(want.items()):
        if symbol not in members:
            failures.append("TavrelCOM.lib lacks %s" % symbol)
        elif members[symbol] != kind:
            failures.append("%s has name type %s, expected %s" % (symbol, members[symbol], kind))
        elif "__imp_" + symbol not in members:
            failures.append("TavrelCOM.lib lacks __imp_%s" % symbol)
    # Import members (those with a name type) for anything but the fifteen.
    extra = sorted(s for s, kind in members.items() if kind is not None and
                   not s.startswith("__imp_") and s not in want)
    if extra:
        failures.append("unexpected symbols in TavrelCOM.lib: %s" % extra[:4])
    return failures


def check_header_link(repo, dll_build, env, say, arch):
    """Builds header_host.cpp against the import library and runs it beside the DLL."""
    implib = os.path.join(dll_build, "libTavrelCOM.dll.a")
    dll = os.path.join(dll_build, "TavrelCOM.dll")
    work = tempfile.mkdtemp(prefix="tavrelcom-header-link-")
    try:
        exe = os.path.join(work, "header_host.exe")
        build = subprocess.run(
            [arch.mingw + "-g++", "-std=c++17", "-Wall", "-Wextra", "-I", os.path.join(repo, "include"),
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
        run = subprocess.run([arch.wine, exe], cwd=work, env=env, capture_output=True, timeout=120)
        if run.returncode != 0:
            return ["the header-built host failed with exit code %d" % run.returncode]
        return []
    finally:
        shutil.rmtree(work, ignore_errors=True)
