#!/usr/bin/env python3
"""windows_versions.py: the first Windows that has each function of the
Windows API, as the MinGW-w64 headers say it, for tangler-check's check
"runs on a clean Windows" (tools/tangler-check/check/clean_windows.cpp).
It lies in a folder of its own with the table, the DLLs that every Windows
ships (system_dlls.txt) and their lookup (windows_versions.h); the build
makes C++ of both lists, and the checks of the shipped binaries read them.

  windows_versions.py write OUTPUT.txt
      makes the table (windows_functions.txt, beside this script, which
      the repository holds: run this after a change of the headers or of
      the list below)
  windows_versions.py check TABLE.txt FLOOR COMPILER [TARGET]
      compares TABLE.txt with the headers here (compare() says how: the
      same table where they are the headers that it was made from; else
      the same first Windows for every function that both know, newer
      headers adding functions of their own without failing), then fails
      unless COMPILER (a tree's own C compiler, for TARGET when it is
      Clang) sees each function of the table that these headers know
      declared from its version on and not before, from FLOOR (the tree's
      oldest Windows, e.g. 0x0502) on; prints which headers it compared

The table is made from the newest MinGW-w64 headers of the Debian
releases that the project supports (it names their version), so that the
shipped tool's verdicts do not depend on which release built it.

The headers declare a function only from the _WIN32_WINNT that brought it
on: they are preprocessed once for each version, and a function's version
is the first whose preprocessed text declares it. The declarations are read
from the 32-bit headers, where each stdcall function (WINAPI, NTAPI,
APIENTRY, ...) carries its calling convention's attribute; the guards are
the same for 64-bit code, which `check` confirms with the 64-bit compiler.
Only the functions newer than Windows XP (0x0501) go into the table, sorted
by name in strcmp's order, one "NAME 0xVERSION" a line (windows_versions.h);
every other function counts as present on XP.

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
ROW = re.compile(r'^(\w+) 0x([0-9A-F]{4})$', re.M)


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


def headers_version():
    """The version of the MinGW-w64 headers that READER reads, as a string
    ("12.0.0") and as a tuple to compare."""
    run = subprocess.run([READER, "-E", "-P", "-x", "c", "-"], input="#include <_mingw.h>\n__MINGW64_VERSION_STR\n",
                         capture_output=True, text=True)
    # The last line: the string as adjacent literals ("10" "." "0" "." "0").
    last = "".join(re.findall(r'"([^"]*)"', run.stdout.strip().splitlines()[-1] if run.stdout.strip() else ""))
    found = re.findall(r"^(\d+)\.(\d+)\.(\d+)", last)
    if run.returncode != 0 or not found:
        sys.exit(f"windows_versions.py: {READER} does not say which MinGW-w64 headers it has: {run.stderr[-500:]}")
    numbers = tuple(int(n) for n in found[-1])
    return ".".join(map(str, numbers)), numbers


def read_headers():
    """declared() for every version, by version."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return dict(zip(VERSIONS, pool.map(declared, VERSIONS)))


def newer_than_floor(headers):
    """The first version of each function that the headers declare newer
    than Windows XP."""
    first = {}
    for version in VERSIONS:
        for name in headers[version][0]:
            first.setdefault(name, version)
    return {name: version for name, version in first.items() if version > FLOOR}


MADE_FROM = re.compile(r"^# Made by windows_versions.py \(write\) from the MinGW-w64 (\d+)\.(\d+)\.(\d+) headers", re.M)


def table_text(headers, made_from):
    rows = sorted(newer_than_floor(headers).items())
    lines = [
        f"# Made by windows_versions.py (write) from the MinGW-w64 {made_from} headers;",
        "# not to be edited. Each function newer than Windows XP, with the first",
        "# Windows that has it (a _WIN32_WINNT value), sorted by name. The table's",
        "# test (check) compares it with the headers of the tree's compiler.",
    ]
    lines += [f"{name} 0x{version:04X}" for name, version in rows]
    return "\n".join(lines) + "\n"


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


def compare(held, made_from, headers, here):
    """Whether the table HELD, made from the MinGW-w64 headers MADE_FROM (a
    version tuple), agrees with the functions that the headers HERE (a
    version string and tuple) declare newer than XP (HEADERS): the same
    table where they are the same headers; else the same first version for
    every function that both know, and nothing known to the older of the
    two but not to the newer. Newer headers than the table's may know
    functions that it lacks (they count as present on XP until the table
    is made from them): that is no failure, and is noted."""
    rows = {name: int(version, 16) for name, version in ROW.findall(held)}
    known = newer_than_floor(headers)
    here_text, here_numbers = here
    made_text = ".".join(map(str, made_from))
    if here_numbers == made_from:
        if held != table_text(headers, made_text):
            print(f"FAIL the table is not what the MinGW-w64 {here_text} headers that it was made from give now: "
                  f"run windows_versions.py write")
            return False
        print(f"PASS the table is what the MinGW-w64 {here_text} headers give: {len(rows)} functions newer than "
              f"Windows XP")
        return True
    stale = [f"{name} (the table: 0x{rows[name]:04X}, the headers: 0x{known[name]:04X})"
             for name in sorted(rows.keys() & known.keys()) if rows[name] != known[name]]
    only_here = sorted(known.keys() - rows.keys())
    only_table = sorted(rows.keys() - known.keys())
    newer_here = here_numbers > made_from
    # What the older headers know, the newer know too.
    lost = only_table if newer_here else only_here
    ok = not stale and not lost
    if stale:
        print(f"FAIL the table gives another first Windows than the MinGW-w64 {here_text} headers for: "
              f"{', '.join(stale)}")
    if lost:
        print(f"FAIL functions that the MinGW-w64 {made_text if newer_here else here_text} headers declare newer "
              f"than XP and the newer {here_text if newer_here else made_text} headers do not: {', '.join(lost)}")
    if ok:
        print(f"PASS the table, made from the MinGW-w64 {made_text} headers, agrees with the {here_text} headers of "
              f"this compiler on the {len(rows.keys() & known.keys())} functions that both declare newer than "
              f"Windows XP")
    if newer_here and only_here:
        print(f"note: the newer MinGW-w64 {here_text} headers also declare {len(only_here)} functions newer than "
              f"XP that the table lacks (tangler-check counts them as present on XP): {', '.join(only_here)}; "
              f"windows_versions.py write, on a machine with these headers, adds them")
    if not newer_here and only_table:
        print(f"note: the table also has {len(only_table)} functions that only its newer headers declare; the "
              f"compiler's probe below leaves them out")
    return ok


def check(table, floor, compiler, target):
    with open(table) as f:
        held = f.read()
    made = MADE_FROM.search(held)
    if not made:
        print(f"FAIL {table} does not say which MinGW-w64 headers it was made from")
        return 1
    here = headers_version()
    headers = read_headers()
    print(f"comparing {table} (made from the MinGW-w64 {'.'.join(made.groups())} headers) with the MinGW-w64 "
          f"{here[0]} headers of {READER}")
    if not compare(held, tuple(int(n) for n in made.groups()), headers, here):
        return 1
    # The probe takes the functions that these headers know.
    known = newer_than_floor(headers)
    rows = [(name, int(version, 16)) for name, version in ROW.findall(held) if name in known]
    if not rows:
        print(f"FAIL {table} holds no function that these headers declare")
        return 1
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
        text = table_text(read_headers(), headers_version()[0])
        with open(argv[2], "w") as out:
            out.write(text)
        return 0
    if len(argv) in (5, 6) and argv[1] == "check":
        return check(argv[2], int(argv[3], 0), argv[4], argv[5] if len(argv) == 6 else "")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
