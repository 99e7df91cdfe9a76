#!/usr/bin/env python3
"""windows_versions.py: the first Windows that has each function of the
Windows API, as the MinGW-w64 headers say it, for tangler-check.

  windows_versions.py write OUTPUT.cpp
      makes the table (windows_versions_table.cpp, beside this script,
      which the repository holds: run this after a change of the headers
      or of the list below)
  windows_versions.py check TABLE.cpp FLOOR COMPILER [TARGET]
      fails unless TABLE.cpp is what `write` makes now, and unless COMPILER
      (a tree's own C compiler, for TARGET when it is Clang) sees every
      function of the table declared from its version on and not before,
      from FLOOR (the tree's oldest Windows, e.g. 0x0502) on; prints what
      it compared

The headers declare a function only from the _WIN32_WINNT that brought it
on: they are preprocessed once for each version, and a function's version
is the first whose preprocessed text declares it. The declarations are read
from the 32-bit headers, where each stdcall function (WINAPI, NTAPI,
APIENTRY, ...) carries its calling convention's attribute; the guards are
the same for 64-bit code, which `check` confirms with the 64-bit compiler.
Only the functions newer than Windows XP (0x0501) go into the table, sorted
by name in strcmp's order (windows_versions.h); every other function counts
as present on XP.

What this can know: the functions that the headers below declare as
stdcall functions, under a _WIN32_WINNT or NTDDI_VERSION guard. What it
cannot know: a function that the headers do not declare, or declare for
every version although it is newer (it then counts as present on XP), one
that a service pack or an update brought (the headers know versions, not
service packs), and one that a DLL exports under a name the headers do not
use.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

# The Windows versions that the table tells apart, with their _WIN32_WINNT
# values.
VERSIONS = [0x0501, 0x0502, 0x0600, 0x0601, 0x0602, 0x0603, 0x0A00]
FLOOR = VERSIONS[0]

# The headers of the DLLs that a library commonly imports from; winsock2.h
# comes before windows.h, as it must. (winhttp.h and wininet.h cannot be
# compiled together; winhttp.dll is no part of Windows XP anyway.)
HEADERS = [
    "winsock2.h", "ws2tcpip.h", "windows.h", "winternl.h", "objbase.h", "ole2.h", "oleauto.h", "shellapi.h",
    "shlobj.h", "shlwapi.h", "commctrl.h", "commdlg.h", "psapi.h", "tlhelp32.h", "iphlpapi.h", "wincrypt.h",
    "bcrypt.h", "ncrypt.h", "dbghelp.h", "userenv.h", "wininet.h", "setupapi.h", "powrprof.h",
    "mmsystem.h", "uxtheme.h", "dwmapi.h", "sddl.h", "aclapi.h", "wtsapi32.h",
]

# The compiler whose headers the table is read from.
READER = "i686-w64-mingw32-gcc-posix"

# A stdcall function's declaration, as the preprocessor leaves it: the
# calling convention's attribute, then the name and its parameter list.
DECLARED = re.compile(r"__attribute__\(\(__stdcall__\)\)\s+(\w+)\s*\(")
ROW = re.compile(r'^    \{"(\w+)", 0x([0-9A-F]{4})\},$', re.M)


def defines(version):
    return [f"-D_WIN32_WINNT=0x{version:04X}", f"-DWINVER=0x{version:04X}", "-D_WIN32_IE=0x0A00"]


def includes():
    return "".join(f"#include <{h}>\n" for h in HEADERS)


def declared(version):
    """The stdcall functions that the headers declare at VERSION, and the
    names that they make function types of (typedefs) instead."""
    run = subprocess.run([READER, "-E", "-P", "-x", "c", *defines(version), "-"], input=includes(),
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"windows_versions.py: {READER} cannot preprocess the headers at _WIN32_WINNT="
                 f"0x{version:04X}:\n{run.stderr}")
    text = run.stdout
    functions, types = set(), set()
    for match in DECLARED.finditer(text):
        # A typedef of a function type reads alike: the statement it
        # begins with tells.
        start = max(text.rfind(c, 0, match.start()) for c in ";{}") + 1
        typedef = text[start:match.start()].lstrip().startswith("typedef")
        (types if typedef else functions).add(match.group(1))
    if len(functions) < 1000:
        sys.exit(f"windows_versions.py: only {len(functions)} functions declared at 0x{version:04X}: the headers "
                 "or their preprocessed form are not what this script reads")
    return functions, types


def read_headers():
    """declared() for every version, by version."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return dict(zip(VERSIONS, pool.map(declared, VERSIONS)))


def table_text(headers):
    first = {}
    for version in VERSIONS:
        for name in headers[version][0]:
            first.setdefault(name, version)
    rows = sorted((name, version) for name, version in first.items() if version > FLOOR)
    lines = [
        "// Made by windows_versions.py (write) from the MinGW-w64 headers; not to be",
        "// edited. The table's test (check) fails when they differ.",
        '#include "windows_versions.h"',
        "",
        "const WindowsFunction kNewerWindowsFunctions[] = {",
    ]
    lines += [f'    {{"{name}", 0x{version:04X}}},' for name, version in rows]
    lines += ["};", f"const std::size_t kNewerWindowsFunctionCount = {len(rows)};", ""]
    return "\n".join(lines)


# Every function of the table at `version`: the ones it says are there have
# their address taken, the ones it says are newer are declared as variables,
# which fails where the headers declare them as functions. (A few headers
# make a name a function type before the version that brings the function:
# such a name is no function there, and is left out of the probe.)
def probe(rows, version, types):
    lines = [includes(), "void probe(void) {"]
    lines += [f"    (void)&{name};" for name, first in rows if first <= version]
    lines += ["}"]
    lines += [f"int {name};" for name, first in rows if first > version and name not in types]
    return "\n".join(lines) + "\n"


def check(table, floor, compiler, target):
    with open(table) as f:
        held = f.read()
    headers = read_headers()
    made = table_text(headers)
    if held != made:
        print(f"FAIL {table} is not what the headers give now: run windows_versions.py write {table}")
        return 1
    rows = [(name, int(version, 16)) for name, version in ROW.findall(held)]
    if not rows:
        print(f"FAIL {table} holds no function")
        return 1
    print(f"PASS {table} is what the 32-bit headers give: {len(rows)} functions newer than Windows XP")
    command = [compiler] + ([f"--target={target}"] if target else [])
    with tempfile.TemporaryDirectory() as folder:
        def compile_probe(version):
            source = os.path.join(folder, f"probe-{version:04X}.c")
            with open(source, "w") as f:
                f.write(probe(rows, version, headers[version][1]))
            return subprocess.run(command + ["-fsyntax-only", "-x", "c", *defines(version), source],
                                  capture_output=True, text=True)
        versions = [v for v in VERSIONS if v >= floor]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(compile_probe, versions))
    failed = 0
    for version, run in zip(versions, runs):
        there = sum(1 for _, first in rows if first <= version)
        if run.returncode != 0:
            failed += 1
            print(f"FAIL at _WIN32_WINNT=0x{version:04X}, {compiler} does not see the table's functions as it "
                  f"says:\n{run.stderr[-3000:]}")
        else:
            print(f"PASS at _WIN32_WINNT=0x{version:04X}, {compiler} declares the table's {there} functions of "
                  f"that version or older and none of the {len(rows) - there} newer ones")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "write":
        text = table_text(read_headers())
        with open(argv[2], "w") as out:
            out.write(text)
        return 0
    if len(argv) in (5, 6) and argv[1] == "check":
        return check(argv[2], int(argv[3], 0), argv[4], argv[5] if len(argv) == 6 else "")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
