"""A host built the way an MSVC project builds one: examples/minimal_host.c
compiled by clang for the MSVC target against the mingw-w64 headers, linked by
lld-link with TavrelCOM.lib (no mingw import library of ours), and run under
Wine against the simulated instrument."""

import os
import shutil
import subprocess

from .arch import llvm_tool
from .instrument import Instrument
from . import wine_prefix

RUN_BOUND_S = 60
COMMAND = "ECHO from an MSVC host"
REPLY = "ECHO from an MSVC host -> from an MSVC host"


def mingw_file(arch, name):
    """A file of the mingw-w64 runtime, where its gcc finds it."""
    out = subprocess.run([arch.mingw + "-gcc", "-print-file-name=" + name], capture_output=True,
                         text=True, timeout=60)
    path = out.stdout.strip()
    return path if out.returncode == 0 and os.path.isabs(path) else None


def build(repo, dll_build, work, arch):
    """Returns (exe, failures)."""
    lib = os.path.join(dll_build, "TavrelCOM.lib")
    if not os.path.exists(lib):
        return None, ["no TavrelCOM.lib to link"]
    libs = {n: mingw_file(arch, n) for n in
            ("libmsvcrt.a", "libkernel32.a", "libuser32.a", "libmingwex.a")}
    if None in libs.values():
        return None, ["mingw-w64 runtime not found: %s" % [n for n, p in libs.items() if not p]]
    include = os.path.normpath(os.path.join(os.path.dirname(libs["libmingwex.a"]), "..",
                                            "include"))
    clang = shutil.which("clang") or llvm_tool("clang")
    flags = ["--target=" + arch.clang_target, "-fgnuc-version=12",
             "-D__USE_MINGW_ANSI_STDIO=0"] + list(arch.clang_defines) + [
             "-isystem", include, "-I", os.path.join(repo, "include"), "-O1", "-Wall", "-Wextra"]
    objects = []
    for source in (os.path.join(repo, "examples", "minimal_host.c"),
                   os.path.join(repo, "tests", "wine", "msvc_entry.c")):
        obj = os.path.join(work, os.path.splitext(os.path.basename(source))[0] + ".obj")
        step = subprocess.run([clang] + flags + ["-c", source, "-o", obj], capture_output=True,
                              text=True, timeout=120)
        if step.returncode != 0 or step.stderr.strip():
            return None, ["clang %s: %s" % (os.path.basename(source), step.stderr.strip()[-400:])]
        objects.append(obj)
    exe = os.path.join(work, "msvc_host.exe")
    link = [llvm_tool("lld-link"), "/nologo", "/subsystem:console", "/entry:mainCRTStartup",
            "/out:" + exe] + (["/safeseh:no"] if arch.stdcall else []) + objects + [
            lib, libs["libmsvcrt.a"], libs["libkernel32.a"], libs["libuser32.a"],
            libs["libmingwex.a"]]
    step = subprocess.run(link, capture_output=True, text=True, timeout=120)
    if step.returncode != 0:
        return None, ["lld-link: " + (step.stderr + step.stdout).strip()[-400:]]
    shutil.copy(os.path.join(dll_build, "TavrelCOM.dll"), work)
    return exe, []


def run(exe, sim, port, prefix, env, arch):
    """Returns (failures, log lines)."""
    link = wine_prefix.com_link(prefix, port)
    inst = Instrument(sim, ["--name", "SIM"], link)
    failures, log = [], []
    try:
        if inst.wait_ready() is None:
            return ["instrument did not start: %s" % inst.stderr[-3:]], log
        try:
            proc = subprocess.run([arch.wine, exe, str(port), "SIM", COMMAND],
                                  cwd=os.path.dirname(exe), env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=RUN_BOUND_S)
        except subprocess.TimeoutExpired:
            return ["msvc_host.exe killed after %d s" % RUN_BOUND_S], log
        out = proc.stdout.decode("latin-1").replace("\r", "").splitlines()
        err = proc.stderr.decode("latin-1").replace("\r", "").splitlines()
        log += ["host: " + l for l in out] + ["host stderr: " + l for l in err]
        if proc.returncode != 0:
            failures.append("msvc_host.exe exit code %d" % proc.returncode)
        if out != [REPLY]:
            failures.append("msvc_host.exe printed %r, expected %r" % (out[:3], REPLY))
    finally:
        code = inst.stop()
        log += ["instrument: " + r for r in inst.reports]
        if code != 0:
            failures.append("instrument exit code %s" % code)
    if "RX " + COMMAND not in inst.reports:
        failures.append("the instrument never heard %r" % COMMAND)
    return failures, log
