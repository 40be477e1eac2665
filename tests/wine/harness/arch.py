"""The two builds of the DLL and what each needs: the Wine loader and prefix
kind, the mingw tools, the clang target of an MSVC-style host."""

import os
import shutil
from dataclasses import dataclass

LLVM_DIRS = ["/usr/lib/llvm-14/bin"]


@dataclass(frozen=True)
class Arch:
    name: str          # x86 or x64
    winearch: str      # the Wine prefix kind
    wine: str          # the Wine loader that runs its programs
    prefix_name: str   # the cached prefix's folder name
    mingw: str         # the mingw-w64 tool prefix
    pe_format: str     # objdump's name for the file format
    clang_target: str  # an MSVC-style host's target
    clang_defines: tuple
    stdcall: bool      # two calling conventions, names decorated


def wine64_loader():
    """Debian keeps the 64-bit loader out of PATH."""
    found = shutil.which("wine64")
    if found:
        return found
    debian = "/usr/lib/wine/wine64"
    return debian if os.access(debian, os.X_OK) else "wine64"


def llvm_tool(name):
    """An LLVM tool by its plain or its Debian-versioned name."""
    for candidate in (name, name + "-14"):
        found = shutil.which(candidate)
        if found:
            return found
    for d in LLVM_DIRS:
        path = os.path.join(d, name)
        if os.access(path, os.X_OK):
            return path
    return name


ARCHS = {
    "x86": Arch("x86", "win32", "wine", "wine-prefix", "i686-w64-mingw32", "pei-i386",
                "i686-pc-windows-msvc",
                ("-D_X86_", "-D_ALLOCA_S_MARKER_SIZE=8"), True),
    "x64": Arch("x64", "win64", wine64_loader(), "wine64-prefix", "x86_64-w64-mingw32",
                "pei-x86-64", "x86_64-pc-windows-msvc", (), False),
}
