"""tests/bindings/check-declarations passes on the tree and fails on each kind of drift."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT

CHECK = os.path.join(ROOT, "tests", "bindings", "check-declarations")
FILES = {
    "header": os.path.join(ROOT, "include", "TavrelCOM.h"),
    "vba": os.path.join(ROOT, "bindings", "vba", "TavrelCOM.bas"),
    "pascal": os.path.join(ROOT, "bindings", "pascal", "TavrelCOM.pas"),
}


def check(paths):
    result = subprocess.run([sys.executable, CHECK, paths["header"], paths["vba"], paths["pascal"]],
                            capture_output=True, text=True)
    return result.returncode, result.stdout


def test_the_module_and_the_unit_match_the_header():
    status, output = check(FILES)
    assert status == 0, output
    assert output.startswith("declarations match the header: 15 Windows calls, 9 POSIX-only")


NEW_CALL = ("TavrelCOMDiscardInput(void *handle) TAVRELCOM_NOEXCEPT;\n"
            "TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMFlush(void *handle) TAVRELCOM_NOEXCEPT;")


@pytest.mark.parametrize("which, before, after, fault", [
    # the header moves on
    ("header", "TavrelCOMDiscardInput(void *handle) TAVRELCOM_NOEXCEPT;", NEW_CALL,
     "VBA (VBA7): TavrelCOMFlush is not declared"),
    ("header", "TavrelCOMGetInfo(void *handle, unsigned int selector)",
     "TavrelCOMGetInfo(void *handle, unsigned int selector, unsigned int port)",
     "Pascal: TavrelCOMGetInfo takes (Pointer, Cardinal), the header says (Pointer, Cardinal, Cardinal)"),
    ("header", "TAVRELCOM_EXPORT void TAVRELCOM_API TavrelCOMAbort",
     "TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMAbort",
     "VBA (VBA6): TavrelCOMAbort gives Sub, the header says Long"),
    ("header", "TavrelCOMWrite(void *handle,\n                                                  const char *text)",
     "TavrelCOMWrite(void *handle,\n                                                  void *text)",
     "VBA (VBA7): TavrelCOMWrite takes (ByVal LongPtr, ByVal String), the header says (ByVal LongPtr, ByVal LongPtr)"),
    ("header", "#define FLOW_RTSCTS 2u", "#define FLOW_RTSCTS 2u\n#define FLOW_DSRDTR 3u",
     "VBA: Public Const FLOW_DSRDTR As Long = 3 is missing"),
    ("header", "#ifndef _WIN32\n/*\n * POSIX", "#ifdef _WIN32\n/*\n * POSIX",
     "VBA (VBA7): TavrelCOMEventCreate is not declared"),
    # the declarations drift
    ("vba", 'Alias "TavrelCOMAbort" (ByVal hCom As LongPtr)', 'Alias "TavrelCOMAbort" (ByVal hCom As Long)',
     "VBA (VBA7): TavrelCOMAbort takes (ByVal Long), the header says (ByVal LongPtr)"),
    ("vba", "Public Declare PtrSafe Function TavrelCOMGetInfo", "Public Declare Function TavrelCOMGetInfo",
     "VBA (VBA7): TavrelCOMGetInfo lacks PtrSafe"),
    ("vba", 'Alias "TavrelCOMRead" _\n    (ByVal hCom As Long, ByVal buffer As String',
     'Alias "TavrelCOMRead" _\n    (ByVal hCom As Long, buffer As String',
     "VBA (VBA6): TavrelCOMRead takes (ByVal Long, ByRef String, ByVal Long)"),
    ("vba", 'Lib "TavrelCOM.dll" Alias "TavrelCOMOpenError"', 'Lib "TavrelCOM.dll" Alias "TavrelCOMOpenErr"',
     "VBA (VBA7): TavrelCOMOpenError has the alias TavrelCOMOpenErr"),
    ("vba", "Public Const OPEN_ERROR_BUSY As Long = 5", "Public Const OPEN_ERROR_BUSY As Long = 6",
     "VBA: Public Const OPEN_ERROR_BUSY As Long = 5 is missing"),
    ("vba", "\nPrivate Declare PtrSafe Function LoadLibraryA",
     '\nPublic Declare PtrSafe Function TavrelCOMEventCreate Lib "TavrelCOM.dll" Alias "TavrelCOMEventCreate" '
     '(ByVal manualReset As Long) As LongPtr\nPrivate Declare PtrSafe Function LoadLibraryA',
     "VBA (VBA7): TavrelCOMEventCreate is not a call the DLL exports"),
    ("vba", "        If (Timer - started) * 1000 > timeoutMs Then Exit Do\n",
     "        If (Timer - started) * 1000 > timeoutMs Then\n            Exit Do\n",
     "VBA (64-bit Office): Do block never closed"),
    ("vba", "            Exit Do\n        End If\n", "            Exit Do\n",
     "VBA (Office before VBA7): Loop without its Do"),
    ("vba", "    Dim hEvent As Long\n#End If\n", "    Dim hEvent As Long\n",
     "VBA: #If, #Else and #End If do not pair"),
    ("vba", "    TavrelCOMClose hCom\nEnd Sub\n", "    TavrelCOMClose hCom\n",
     "VBA (32-bit VBA7): procedure block never closed"),
    ("pascal", "function TavrelCOMRead(Handle: Pointer; Buffer: PAnsiChar; Capacity: Cardinal): LongInt;",
     "function TavrelCOMRead(Handle: Pointer; Buffer: PAnsiChar; Capacity: Cardinal): Cardinal;",
     "Pascal: TavrelCOMRead gives Cardinal, the header says LongInt"),
    ("pascal", "function TavrelCOMTargetFd(Target: Pointer): LongInt;\n  cdecl;",
     "function TavrelCOMTargetFd(Target: Pointer): LongInt;\n  stdcall;",
     "Pascal: TavrelCOMTargetFd is stdcall, not cdecl"),
    ("pascal", "  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external TavrelCOMLibrary name 'TavrelCOMAbort';",
     "  stdcall; external TavrelCOMLibrary name 'TavrelCOMAbort';",
     "Pascal: TavrelCOMAbort is stdcall, not {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}"),
    ("pascal", "external TavrelCOMLibrary name 'TavrelCOMGetError'", "external TavrelCOMLibrary name 'TavrelCOMGetInfo'",
     "Pascal: TavrelCOMGetError is bound to TavrelCOMGetInfo"),
])
def test_a_drift_between_header_and_declarations_fails_the_check(tmp_path, which, before, after, fault):
    paths = {}
    for name, path in FILES.items():
        paths[name] = str(tmp_path / os.path.basename(path))
        shutil.copyfile(path, paths[name])
    with open(paths[which], encoding="utf-8", newline="") as f:
        text = f.read().replace("\r\n", "\n")
    assert before in text
    with open(paths[which], "w", encoding="utf-8") as f:
        f.write(text.replace(before, after, 1))
    status, output = check(paths)
    assert status == 1
    assert any(line.startswith(fault) for line in output.splitlines()), output
