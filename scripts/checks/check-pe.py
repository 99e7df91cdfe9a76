#!/usr/bin/python3
"""check-pe.py [--facts FACTS] CHECK ARGS...: the checks that read the
binaries back from their PE files, on pefile (Debian's python3-pefile, which
Debian's own interpreter has; hence the path above: a python3 earlier on PATH
may lack it). The checks of the shipped binaries (binaries, imports,
hardening, test-imports) take them from FACTS, the tree's tree-facts.json,
which its configure writes.

  binaries BIN_DIR              what the 32-bit build ships, from its headers:
      - TANGLER.DLL is a 32-bit DLL exporting exactly SCRAMBLE and UNSCRAMBLE;
      - the program imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL by name,
        and of the OLE string functions only those it calls (every other
        import is judged by `imports` against the reviewed list);
      - each declares the oldest Windows it runs on: Windows XP (5.1) for the
        program and the library, Vista (6.0) for tangler-check;
      - the program is a 32-bit GUI program with its one manifest.
  imports BIN_DIR TABLE SYSTEM_DLLS MSVCR70_IMPLIB NM    every import
      (DLL!function) of the shipped 32-bit binaries, by what it needs, not
      against one toolchain's list (a toolchain's runtime brings in and drops
      functions of its own); fails
      - on a DLL that not every Windows ships: the DLLs that tangler-check
        counts as Windows' (SYSTEM_DLLS, its system_dlls.txt), and
        TANGLER.DLL for the program; so on any
        runtime DLL (libgcc, libstdc++, winpthreads, Visual C++'s);
      - on a function newer than the oldest Windows that the binary's header
        declares (XP for the program and the library, Vista for
        tangler-check): a Windows function by tangler-check's table (TABLE,
        its windows_functions.txt), an msvcrt.dll function unless
        msvcr70.dll exports it (MSVCR70_IMPLIB, MinGW-w64's import library,
        read with NM): XP's msvcrt.dll is the system's build of that
        runtime;
      - on a function imported by ordinal, whose Windows cannot be told.
  hardening [--headers-only] BIN_DIR OBJDUMP STRIP [COMPILE_DB]    what
      docs/SECURITY.md
      says the build gives the shipped binaries:
      - the PE header, read from a copy stripped as the release ZIP's are:
        ASLR (DYNAMIC_BASE, with relocations), DEP (NX_COMPAT), no section
        both writable and executable or writable and shared, an import table
        that cannot be executed; on 64-bit also HIGH_ENTROPY_VA, large
        addresses and an image base above 4 GiB; on 32-bit NO_SEH; the
        programs TERMINAL_SERVER_AWARE;
      - the code, read from the binary with its symbols (objdump's
        disassembly: pefile reads no code): stack canaries checked, and
        tangler-check's copies size-checked (_FORTIFY_SOURCE): calls of the
        checks, or, where its code has no copy whose destination size the
        compiler knows, a probe compiled with its sources' flags (from
        COMPILE_DB, the build's compile_commands.json) that calls them:
        without one, or where the probe calls no check, it fails;
        on 32-bit, no code that registers an SEH handler, which NO_SEH would
        make Windows refuse.
      --headers-only reads the headers alone: for binaries already stripped,
      as the release ZIP's are. Which sources are compiled with the canary
      and fortify flags is checked from the build (check-compile-flags.py).
  test-imports BIN_DIR LIST     every program and DLL in BIN_DIR besides the
      shipped ones (the test programs, the doubles, the driver, the
      benchmark's) imports only the DLLs of LIST
      (scripts/data/test-program-dlls.txt): the runtime is linked in, so a test
      runs on any Windows as the program does. Finding none fails.
  stamps EPOCH FILE...          every time stamp in the release is
      SOURCE_DATE_EPOCH (EPOCH): a PE file's header and export directory
      stamp equal EPOCH, and every table of its resource directory is stamped
      0, as windres writes it; a ZIP's entries carry EPOCH as their time, in
      UTC, to the 2 s of a DOS time.
  imports-of FILE               prints FILE's imports as sorted "dll!function"
      lines (the DLL in lower case, "dll!#ordinal" for one imported by
      ordinal): the one way the other scripts read them.

A binary that is missing or cannot be read, a tool that fails, or a check
that finds nothing to judge fails.
"""
import datetime
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import zipfile

import pefile

from pass_fail import check, checks_done, failed_so_far

# The shipped binaries, from the tree's facts (--facts: tree-facts.json,
# which the configure writes).
SHIPPED = ()

# The PE format's flag values (IMAGE_FILE_*, IMAGE_DLLCHARACTERISTICS_*,
# IMAGE_SCN_*, IMAGE_SUBSYSTEM_*, IMAGE_FILE_MACHINE_*).
RELOCS_STRIPPED, LARGE_ADDRESS_AWARE = 0x0001, 0x0020
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, NO_SEH = 0x0020, 0x0040, 0x0100, 0x0400
TERMINAL_SERVER_AWARE = 0x8000
SCN_SHARED, SCN_EXECUTE, SCN_WRITE = 0x10000000, 0x20000000, 0x80000000
SUBSYSTEM_GUI = 2
MACHINE_I386, PE32 = 0x14C, 0x10B
RT_MANIFEST = 24
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE = (pefile.DIRECTORY_ENTRY[n] for n in (
    "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE"))


class Unreadable(Exception):
    """A file, or a part of it that a check needs, that cannot be read."""


def load(path, directories=()):
    """The PE file at PATH with DIRECTORIES parsed; Unreadable if it is none."""
    if not os.path.isfile(path):
        raise Unreadable(f"no file {path}")
    try:
        pe = pefile.PE(path, fast_load=True)
        if directories:
            pe.parse_data_directories(directories=list(directories))
    except (OSError, pefile.PEFormatError) as e:
        raise Unreadable(f"pefile cannot read {path}: {e}") from e
    return pe


def imports_of(path):
    """PATH's imports as sorted "dll!function" lines; Unreadable when it has
    none: a check must never judge an empty list."""
    pe = load(path, [DIR_IMPORT])
    lines = set()
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode("ascii", "replace").lower()
        for i in entry.imports:
            lines.add(f"{dll}!{i.name.decode('ascii', 'replace')}" if i.name else f"{dll}!#{i.ordinal}")
    if not lines:
        raise Unreadable(f"pefile found no imports in {path}")
    return sorted(lines)


def entries(pe, directory):
    """The entries (the symbols of the exports) of PE's DIRECTORY, none if it has none."""
    d = getattr(pe, directory, None)
    return [] if d is None else d.symbols if directory == "DIRECTORY_ENTRY_EXPORT" else d.entries


def built(bin_dir, name):
    """The path of NAME in BIN_DIR, or None, failing a check, when it is missing."""
    path = os.path.join(bin_dir, name)
    if os.path.isfile(path):
        return path
    check(f"{name} is built", False, f"no {path}")
    return None


def words(items):
    """ITEMS as the messages quote a list: each followed by a space."""
    return "".join(f"{i} " for i in items)


# ---- binaries

def manifest_ok(pe):
    """Whether PE holds one manifest, id 1, US English, for common controls 6,
    and what it holds."""
    found = []
    for kind in entries(pe, "DIRECTORY_ENTRY_RESOURCE"):
        if kind.id != RT_MANIFEST:
            continue
        for item in kind.directory.entries:
            for lang in item.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found.append((item.id, lang.data.lang, lang.data.sublang,
                              " ".join(data.decode("utf-8", "replace").split())))
    if len(found) != 1:
        return False, f"{len(found)} manifests"
    ident, lang, sublang, text = found[0]
    ok = (ident == 1 and (lang, sublang) == (9, 1)
          and 'assemblyIdentity name="tangledemo.exe" processorArchitecture="x86" version="0.0.0.0" type="win32"' in text
          and 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="x86" '
              'publicKeyToken="6595b64144ccf1df" language="*"' in text
          and not re.search("requestedExecutionLevel|compatibility|dpiAware", text))
    return ok, f"id {ident}, language {lang}/{sublang}: {text[:700]}"


def is_32bit(pe):
    return pe.FILE_HEADER.Machine == MACHINE_I386 and pe.OPTIONAL_HEADER.Magic == PE32


def check_binaries(bin_dir):
    judged = {"tangledemo.exe", "TANGLER.DLL", "tangler-check.exe"}
    check("binaries: the facts name the program, the library and tangler-check as shipped", judged <= set(SHIPPED),
          f"shipped: {words(sorted(SHIPPED))}")
    if not judged <= set(SHIPPED):
        return
    paths = {name: built(bin_dir, name) for name in SHIPPED}
    if not all(paths.values()):
        return
    pes = {}
    for name, path in paths.items():
        try:
            pes[name] = load(path, [DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE])
        except Unreadable as e:
            check(f"{name} can be read", False, e)
    if len(pes) < len(paths):
        return
    dll, exe = pes["TANGLER.DLL"], pes["tangledemo.exe"]
    check("TANGLER.DLL is a 32-bit PE", is_32bit(dll), f"machine {dll.FILE_HEADER.Machine:#x}")
    exports = sorted(s.name.decode("ascii", "replace") for s in entries(dll, "DIRECTORY_ENTRY_EXPORT") if s.name)
    check("TANGLER.DLL exports exactly SCRAMBLE and UNSCRAMBLE", exports == ["SCRAMBLE", "UNSCRAMBLE"],
          f"exports: '{words(exports)}'")

    try:
        imports = imports_of(paths["tangledemo.exe"])
    except Unreadable as e:
        check("tangledemo.exe's imports can be read", False, e)
    else:
        def functions_from(dll_name):
            return [i.split("!", 1)[1] for i in imports if i.startswith(dll_name + "!")]
        names = functions_from("tangler.dll")
        check("tangledemo.exe imports SCRAMBLE and UNSCRAMBLE from TANGLER.DLL by name",
              names == ["SCRAMBLE", "UNSCRAMBLE"], f"imports from TANGLER.DLL: '{words(names)}'")
        # The linker keeps an import whose caller it drops when both sit in
        # one object file: the program imports only the OLE string functions
        # it calls.
        ole = functions_from("oleaut32.dll")
        check("tangledemo.exe imports from OLEAUT32.DLL only the functions it calls",
              ole == ["SysAllocStringByteLen", "SysAllocStringLen", "SysFreeString"],
              f"imports from OLEAUT32.DLL: '{words(ole)}'")

    # The loader refuses a binary whose subsystem version is newer than the
    # running Windows; the linkers' defaults differ (GNU ld 4.0, LLD 6.0).
    for name, want in (("tangledemo.exe", "5.1"), ("TANGLER.DLL", "5.1"), ("tangler-check.exe", "6.0")):
        h = pes[name].OPTIONAL_HEADER
        got = f"{h.MajorSubsystemVersion}.{h.MinorSubsystemVersion}"
        check(f"{name} declares Windows {want} as its oldest", got == want, f"subsystem version '{got}'")
    sub = exe.OPTIONAL_HEADER.Subsystem
    check("tangledemo.exe is a GUI-subsystem program", sub == SUBSYSTEM_GUI, f"subsystem '{sub}'")
    check("tangledemo.exe is a 32-bit PE", is_32bit(exe), f"machine {exe.FILE_HEADER.Machine:#x}")
    ok, what = manifest_ok(exe)
    check("tangledemo.exe carries its one manifest (id 1, language 1033, common controls 6)", ok,
          f"resources: {what}")


# ---- imports

# Windows versions as _WIN32_WINNT numbers, and their names.
WINDOWS = {0x0501: "XP", 0x0502: "XP x64", 0x0600: "Vista", 0x0601: "7", 0x0602: "8", 0x0603: "8.1", 0x0A00: "10"}


def list_entries(path, entry):
    """The entries of one of tangler-check's lists (PATH): each line but the
    comments (#) and the blank ones, as ENTRY (a regular expression) splits
    it; Unreadable on a line that is no entry, or on a list without any, as
    the build fails on either."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            if not line.strip() or line.startswith("#"):
                continue
            m = re.fullmatch(entry, line)
            if not m:
                raise Unreadable(f"{path}:{number} is no entry: {line!r}")
            rows.append(m.groups())
    if not rows:
        raise Unreadable(f"{path} holds no entry")
    return rows


def newer_functions(table_path):
    """The first Windows of each function newer than XP, from tangler-check's
    table (windows_functions.txt)."""
    return {name: int(version, 16) for name, version in list_entries(table_path, r"(\w+) 0x([0-9A-F]{4})")}


def system_dlls(list_path):
    """The DLLs that tangler-check counts as a part of every Windows
    (system_dlls.txt)."""
    return {dll for (dll,) in list_entries(list_path, r"([a-z0-9_]+\.(?:dll|drv))")}


def xp_msvcrt_functions(implib, nm):
    """The functions of Windows XP's msvcrt.dll: those of msvcr70.dll, the
    runtime of Visual C++ .NET 2002 that XP's msvcrt.dll (7.0) is the
    system's build of, as the MinGW-w64 import library IMPLIB lists them."""
    run = subprocess.run([nm, implib], capture_output=True, text=True, errors="replace")
    # A 32-bit import's slot: __imp__ and the C name with its own leading _
    # (a stdcall name carries @ and its arguments' bytes).
    names = {m.group(1) for m in re.finditer(r" I __imp__(\w+)(@\d+)?$", run.stdout, re.M)}
    if run.returncode != 0 or len(names) < 500:
        raise Unreadable(f"{nm} {implib} gave {len(names)} functions (exit code {run.returncode}): {run.stderr[:300]}")
    return names


def declared_floor(pe):
    """The oldest Windows that PE's header declares, as a _WIN32_WINNT number."""
    h = pe.OPTIONAL_HEADER
    return h.MajorSubsystemVersion << 8 | h.MinorSubsystemVersion


def windows_name(version):
    return WINDOWS.get(version, f"0x{version:04X}")


def check_imports(bin_dir, table_path, system_list, msvcrt_implib, nm):
    """Every import of the shipped binaries, by what it needs: a DLL that
    every Windows ships (the program also TANGLER.DLL), and a function that
    the binary's declared oldest Windows has. Which functions a toolchain's
    runtime brings in differs from toolchain to toolchain; none may be newer
    than the floor."""
    try:
        newer, system, xp_msvcrt = (newer_functions(table_path), system_dlls(system_list),
                                    xp_msvcrt_functions(msvcrt_implib, nm))
    except (OSError, Unreadable) as e:
        check("imports: what the imports are judged by can be read", False, e)
        return
    for name in SHIPPED:
        path = built(bin_dir, name)
        if not path:
            continue
        try:
            floor = declared_floor(load(path))
            actual = imports_of(path)
        except Unreadable as e:
            check(f"{name}'s imports can be read", False, e)
            continue
        allowed = system | ({"tangler.dll"} if name == "tangledemo.exe" else set())
        foreign = sorted({i.split("!", 1)[0] for i in actual} - allowed)
        check(f"{name} imports only from DLLs that every Windows ships"
              f"{' (and TANGLER.DLL)' if name == 'tangledemo.exe' else ''}", not foreign,
              f"also imports from: {words(foreign)}")
        too_new, newest = [], (0x0501, "")
        for line in actual:
            dll, function = line.split("!", 1)
            if dll == "tangler.dll":
                continue
            if function.startswith("#"):
                too_new.append(f"{line} (imported by ordinal: its Windows cannot be told)")
                continue
            if dll == "msvcrt.dll":
                if function not in xp_msvcrt:
                    too_new.append(f"{line} (not in Windows XP's msvcrt.dll)")
                continue
            version = newer.get(function, 0x0501)
            if version > floor:
                too_new.append(f"{line} (Windows {windows_name(version)})")
            if version > newest[0]:
                newest = (version, line)
        check(f"{name}: every one of its {len(actual)} imports is in Windows {windows_name(floor)}, the oldest it "
              f"declares ({'its newest: ' + newest[1] + ', Windows ' + windows_name(newest[0]) if newest[1] else 'none newer than XP'})",
              not too_new, f"needs a newer Windows: {words(too_new)}")


# ---- hardening

def header_checks(name, pe):
    """The hardening of PE's header and section table (a stripped copy)."""
    h, characteristics = pe.OPTIONAL_HEADER, pe.FILE_HEADER.Characteristics
    dll = h.DllCharacteristics
    bits = 32 if h.Magic == PE32 else 64
    label = f"{name} ({bits}-bit, stripped)"
    flags = f"DllCharacteristics {dll:#x}"
    reloc_size = h.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]].Size
    check(f"{label}: ASLR, with its relocations",
          dll & DYNAMIC_BASE and not characteristics & RELOCS_STRIPPED and reloc_size > 0,
          f"{flags}, Characteristics {characteristics:#x}, relocations {reloc_size} bytes")
    check(f"{label}: DEP (NX_COMPAT)", dll & NX_COMPAT, flags)
    if bits == 64:
        check(f"{label}: high-entropy ASLR (HIGH_ENTROPY_VA, large addresses)",
              dll & HIGH_ENTROPY_VA and characteristics & LARGE_ADDRESS_AWARE,
              f"{flags}, Characteristics {characteristics:#x}")
        check(f"{label}: image base above 4 GiB", h.ImageBase >= 1 << 32, f"image base {h.ImageBase:#x}")
    else:
        check(f"{label}: NO_SEH", dll & NO_SEH, flags)
    if name.endswith(".exe"):
        check(f"{label}: TERMINAL_SERVER_AWARE", dll & TERMINAL_SERVER_AWARE, flags)

    import_rva = h.DATA_DIRECTORY[DIR_IMPORT].VirtualAddress
    bad = []
    for s in pe.sections:
        section, f = s.Name.rstrip(b"\0").decode("ascii", "replace"), s.Characteristics
        if f & SCN_WRITE and f & SCN_EXECUTE:
            bad.append(f"{section} (writable and executable)")
        if f & SCN_WRITE and f & SCN_SHARED:
            bad.append(f"{section} (writable and shared)")
        if s.VirtualAddress <= import_rva < s.VirtualAddress + s.Misc_VirtualSize and f & SCN_EXECUTE:
            bad.append(f"{section} (executable, holds the imports)")
    check(f"{label}: no section writable and executable, writable and shared, or executable with the imports",
          not bad, " ".join(bad))
    return bits


# A copy whose destination size the compiler knows and whose length it
# does not: with _FORTIFY_SOURCE, a call of __memcpy_chk (or an inline
# check that calls __chk_fail).
FORTIFY_PROBE = """#include <string.h>
char fortify_probe_buffer[16];
void fortify_probe(const char *from, size_t size) { memcpy(fortify_probe_buffer, from, size); }
"""


def fortify_probe(compile_db, bits, objdump):
    """Whether the flags that tangler-check's own sources are compiled with
    (COMPILE_DB, the build's compile_commands.json) check a copy of the
    probe's; and what was seen."""
    if not compile_db:
        return False, "no compile database to take the sources' flags from"
    try:
        with open(compile_db, encoding="utf-8") as f:
            entry = next(e for e in json.load(f) if "/tools/tangler-check/" in e["file"].replace(os.sep, "/"))
    except (OSError, ValueError, StopIteration) as e:
        return False, f"{compile_db} has no command for a source of tangler-check ({e})"
    words_in = shlex.split(entry["command"])
    # The compiler and its flags, without the output, the input, the
    # dependency files and the precompiled header.
    command, skip = [], 0
    for word in words_in:
        if skip:
            skip -= 1
        elif word in ("-o", "-c", "-MT", "-MF", "-include"):
            skip = 1
        elif word not in ("-MD", "-Winvalid-pch"):
            command.append(word)
    with tempfile.TemporaryDirectory() as tmp:
        source, obj = os.path.join(tmp, "probe.cpp"), os.path.join(tmp, "probe.o")
        with open(source, "w") as f:
            f.write(FORTIFY_PROBE)
        run = subprocess.run(command + ["-c", source, "-o", obj], capture_output=True, text=True,
                             cwd=entry.get("directory"))
        if run.returncode != 0:
            return False, f"the probe does not compile with its sources' flags: {run.stderr[-500:]}"
        dump = subprocess.run([objdump, "-dr", obj], capture_output=True, text=True, errors="replace")
    us = "_" if bits == 32 else ""
    seen = sorted(set(re.findall(rf"\b{us}(__(?:[a-z]+_chk|chk_fail))\b", dump.stdout)))
    if dump.returncode != 0:
        return False, f"{objdump} cannot read the probe: {dump.stderr[:300]}"
    if not seen:
        return False, "with its sources' flags, this toolchain checks no copy: a probe's copy into a 16-byte buffer calls no __*_chk function"
    return True, f"with its sources' flags, this toolchain checks such a copy (a probe's calls {' '.join(seen)})"


def code_checks(name, path, bits, objdump, want_canary, want_fortified, compile_db=None):
    """The hardening that shows in the code, from objdump's disassembly."""
    run = subprocess.run([objdump, "-d", path], capture_output=True, text=True, errors="replace")
    code = run.stdout + run.stderr
    if run.returncode != 0 or not re.search(r"^[0-9a-f]* <.*>:$", code, re.M):
        check(f"{name}: its code can be disassembled", False, f"{objdump} -d gave no functions: {code[:300]}")
        return
    us = "_" if bits == 32 else ""   # 32-bit names carry a leading _
    if want_canary:
        # Not counting libssp's own __stack_chk_fail_local.
        calls, function = 0, ""
        target = f"<{us}__stack_chk_fail>"
        for line in code.splitlines():
            if re.match(r"^[0-9a-f]+ <", line):
                function = line.split()[1]
            elif "\tcall " in line and target in line and "stack_chk_fail_local" not in function:
                calls += 1
        check(f"{name}: stack canaries checked (calls of __stack_chk_fail)", calls > 0,
              "no function checks a canary: built without -fstack-protector-strong?")
    if want_fortified:
        # GCC 12's libstdc++ copied strings through memcpy, which MinGW-w64's
        # fortified string.h turned into __memcpy_chk; GCC 14's copies through
        # the compiler's builtin, which no header sees. A binary may so have
        # no copy left whose destination size the compiler knows: then the
        # toolchain is asked whether the binary's flags check such a copy.
        checked = len(re.findall(rf"call .*<{us}__(?:[a-z]+_chk|chk_fail)>", code))
        if checked:
            check(f"{name}: size-checked copies (_FORTIFY_SOURCE): {checked} calls of the checks", True, "")
        else:
            ok, why = fortify_probe(compile_db, bits, objdump)
            check(f"{name}: size-checked copies (_FORTIFY_SOURCE): none of its copies has a destination size "
                  f"the compiler knows; {why}", ok, "no call of a __*_chk function, and " + why)
    if bits == 32:
        # A handler goes on the SEH chain through its head, fs:[0]; the
        # runtime reads only fs:[0x18] (the thread's own TEB address).
        seh = [line for line in code.splitlines() if re.search(r"%fs:0x0([^0-9a-fx]|$)", line)][:3]
        check(f"{name}: no code registers an SEH handler (fs:[0])", not seh, "\n".join(seh))


# What each binary should show in its code: canaries where a function has a
# local array or an address-taken local (TANGLER.DLL has none), and fortified
# calls where the compiler knows a destination's size.
EXPECT_CODE = {"tangledemo.exe": (True, False), "TANGLER.DLL": (False, False), "tangler-check.exe": (True, True)}


def check_hardening(bin_dir, objdump, strip, headers_only, compile_db=None):
    check("hardening: every shipped binary has what its code should show", set(SHIPPED) == set(EXPECT_CODE),
          f"shipped {words(sorted(SHIPPED))}; expected of {words(sorted(EXPECT_CODE))}")
    with tempfile.TemporaryDirectory() as tmp:
        for name, (want_canary, want_fortified) in EXPECT_CODE.items():
            path = built(bin_dir, name)
            if not path:
                continue
            shipped = os.path.join(tmp, name)
            try:
                run = subprocess.run([strip, "-o", shipped, path], capture_output=True, text=True)
                failed = run.returncode != 0 or not os.path.getsize(shipped)
                why = run.stderr
            except OSError as e:
                failed, why = True, e
            if failed:
                check(f"{name}: a stripped copy is made", False, f"{strip} failed: {why}")
                continue
            try:
                bits = header_checks(name, load(shipped))
            except Unreadable as e:
                check(f"{name}: its stripped copy can be read", False, e)
                continue
            if not headers_only:
                code_checks(name, path, bits, objdump, want_canary, want_fortified, compile_db)


# ---- test-imports

def read_list(path):
    """The lines of a list file without its comments and blank lines."""
    with open(path, encoding="utf-8") as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


def check_test_imports(bin_dir, list_path):
    allowed = {f[0].lower() for f in read_list(list_path)}
    found = 0
    for root, _, files in sorted(os.walk(bin_dir)):
        for file in sorted(files):
            path = os.path.join(root, file)
            name = os.path.relpath(path, bin_dir)
            if not file.lower().endswith((".exe", ".dll")) or name in SHIPPED:
                continue
            found += 1
            try:
                dlls = {i.split("!", 1)[0] for i in imports_of(path)}
            except Unreadable as e:
                check(f"{name}'s imports can be read", False, e)
                continue
            other = sorted(dlls - allowed)
            if other:
                check(f"{name} imports only the allowed DLLs", False, f"also imports: {words(other)}")
    check(f"every one of the {found} test programs and doubles in {bin_dir} imports only the allowed DLLs "
          f"of {os.path.basename(list_path)}", found > 0 and failed_so_far() == 0, f"found {found} binaries")


# ---- stamps

def check_zip_stamps(path, epoch):
    name = os.path.basename(path)
    want = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).replace(tzinfo=None)
    with zipfile.ZipFile(path) as z:
        entries = z.infolist()
    off = [f"{e.filename} {datetime.datetime(*e.date_time)}" for e in entries
           if abs((datetime.datetime(*e.date_time) - want).total_seconds()) > 2]
    check(f"{name}: its {len(entries)} entries are dated {want} UTC (SOURCE_DATE_EPOCH)",
          entries and not off, "; ".join(off[:5]) or "no entries")


def check_pe_stamps(path, epoch):
    name = os.path.basename(path)
    pe = load(path, [DIR_EXPORT, DIR_RESOURCE])
    header = pe.FILE_HEADER.TimeDateStamp
    check(f"{name}: the PE header is stamped SOURCE_DATE_EPOCH", header == epoch, f"stamp {header}, not {epoch}")
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        export = pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp
        check(f"{name}: the export directory is stamped SOURCE_DATE_EPOCH", export == epoch,
              f"stamp {export}, not {epoch}")
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        # The root, the types and the names: the languages are leaves.
        root = pe.DIRECTORY_ENTRY_RESOURCE
        tables = [root] + [k.directory for k in root.entries if hasattr(k, "directory")]
        tables += [n.directory for t in tables[1:] for n in t.entries if hasattr(n, "directory")]
        stamps = [t.struct.TimeDateStamp for t in tables]
        check(f"{name}: every resource table is stamped 0", not any(stamps), f"stamps {stamps}")


def check_stamps(epoch, paths):
    for path in paths:
        try:
            if path.lower().endswith(".zip"):
                check_zip_stamps(path, epoch)
            else:
                check_pe_stamps(path, epoch)
        except (OSError, Unreadable, zipfile.BadZipFile) as e:
            check(f"{os.path.basename(path)}: its time stamps can be read", False, e)


USAGE = """usage: check-pe.py --facts FACTS binaries BIN_DIR
       check-pe.py --facts FACTS imports BIN_DIR TABLE SYSTEM_DLLS MSVCR70_IMPLIB NM
       check-pe.py --facts FACTS hardening [--headers-only] BIN_DIR OBJDUMP STRIP [COMPILE_DB]
       check-pe.py --facts FACTS test-imports BIN_DIR LIST
       check-pe.py stamps EPOCH FILE...
       check-pe.py imports-of FILE
FACTS is a tree's tree-facts.json, which names the shipped binaries."""


def main(argv):
    global SHIPPED
    facts = None
    if argv[:1] == ["--facts"] and len(argv) >= 2:
        facts, argv = argv[1], argv[2:]
    what, args = (argv[0], argv[1:]) if argv else ("", [])
    if what in ("binaries", "imports", "hardening", "test-imports"):
        if facts is None:
            print(USAGE, file=sys.stderr)
            return 2
        try:
            with open(facts, encoding="utf-8") as f:
                SHIPPED = tuple(json.load(f)["shipped"])
        except (OSError, ValueError, KeyError, TypeError) as e:
            check(f"{what}: the tree's facts ({facts}) can be read", False, e)
            return checks_done()
        if not SHIPPED:
            check(f"{what}: the tree's facts ({facts}) name the shipped binaries", False, "none")
            return checks_done()
    headers_only = what == "hardening" and args[:1] == ["--headers-only"]
    if headers_only:
        args = args[1:]
    shapes = {
        "binaries": (1, lambda: check_binaries(*args)),
        "imports": (5, lambda: check_imports(*args)),
        "hardening": (3, lambda: check_hardening(*args[:3], headers_only, *args[3:])),
        "test-imports": (2, lambda: check_test_imports(*args)),
    }
    if what == "imports-of" and len(args) == 1:
        try:
            print("\n".join(imports_of(args[0])))
        except Unreadable as e:
            print(f"imports-of: {e}", file=sys.stderr)
            return 1
        return 0
    if what == "stamps" and len(args) >= 2 and args[0].isdigit():
        check_stamps(int(args[0]), args[1:])
        return checks_done()
    if what == "hardening" and len(args) == 4:
        shapes["hardening"] = (4, shapes["hardening"][1])
    if what not in shapes or len(args) != shapes[what][0]:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        shapes[what][1]()
    except OSError as e:   # a list or a file that cannot be read
        check(f"{what}: what it reads can be read", False, e)
    return checks_done()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
