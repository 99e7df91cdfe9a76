#!/usr/bin/python3
"""check-planted-faults.py TEST_BUILD_DIR OBJDUMP STRIP

The checks of the binaries and of the checkout, each on the faults it
exists for, planted in a copy: one row of the table in plants() a fault (a
rule of a check's header broken in a copy of a binary, a list or a
checkout; a tool that fails; a binary that is missing). On a planted fault
a check must fail and say what the row says, naming the fault. The rows
that say nothing (None) run a check on what the build made where it has
no CTest test of its own.

TEST_BUILD_DIR is the tree with the test programs, OBJDUMP and STRIP its
tools; the shipped binaries are the 32-bit build's, build/x86. The rules
that only 64-bit binaries have (high-entropy ASLR, an image base above
4 GiB) are planted in the test tree's binaries where that tree is 64-bit.
"""
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import pefile

from pass_fail import check, checks_done

X86 = "build/x86"
# The shipped tree's facts (the configure writes them): its binaries and
# its tools.
X86_FACTS = X86 + "/tree-facts.json"
CHECK_PE = ["scripts/checks/check-pe.py", "--facts", X86_FACTS]
TOOLS, SHIPPED = {}, ()


def read_facts():
    """TOOLS and SHIPPED from the shipped tree's facts."""
    global SHIPPED
    with open(X86_FACTS, encoding="utf-8") as f:
        facts = json.load(f)
    TOOLS.update({"objdump": facts["objdump"], "strip": facts["strip"], "objcopy": facts["objcopy"],
                  "gcc": facts["cc"], "nm": facts["nm"]})
    SHIPPED = tuple(facts["shipped"])


class Plot:
    """A fresh folder for one row, and the ways to plant a fault in it."""

    def __init__(self, root):
        self.root = root

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def shipped(self, bin_dir=X86 + "/bin"):
        """A copy of the shipped binaries of BIN_DIR; its folder."""
        dest = self.path("bin")
        os.makedirs(dest, exist_ok=True)
        for name in SHIPPED:
            shutil.copy(os.path.join(bin_dir, name), dest)
        return dest

    def patch(self, path, change):
        """CHANGE(pe) made to the PE file at PATH, written back."""
        pe = pefile.PE(path)
        change(pe)
        data = pe.write()
        pe.close()
        with open(path, "wb") as f:
            f.write(data)

    def rewrite(self, path, old, new):
        """The bytes OLD in PATH replaced by NEW, of the same length."""
        with open(path, "rb") as f:
            data = f.read()
        assert len(old) == len(new) and old in data, f"{old!r} is not in {path}"
        with open(path, "wb") as f:
            f.write(data.replace(old, new))

    def list_copy(self, source, change):
        """A copy of the list SOURCE, under its own name, with CHANGE(text)."""
        dest = self.path(os.path.basename(source))
        with open(source, encoding="utf-8") as f:
            text = change(f.read())
        with open(dest, "w", encoding="utf-8") as f:
            f.write(text)
        return dest


# ---- Ways to plant a fault in a PE file.

def flags_cleared(header, field, flag):
    def change(pe):
        h = getattr(pe, header)
        setattr(h, field, getattr(h, field) & ~flag)
    return change


def section_flag_set(section, flag):
    def change(pe):
        for s in pe.sections:
            if s.Name.rstrip(b"\0") == section:
                s.Characteristics |= flag
    return change


def import_renamed(old, new):
    """An imported function's name changed in place (NEW no longer than OLD)."""
    def change(pe):
        for entry in pe.DIRECTORY_ENTRY_IMPORT:
            for i in entry.imports:
                if i.name == old:
                    pe.set_bytes_at_offset(i.name_offset, new.ljust(len(old) + 1, b"\0"))
    return change


def dll_renamed(old, new):
    """An imported DLL's name changed in place (NEW no longer than OLD)."""
    def change(pe):
        for entry in pe.DIRECTORY_ENTRY_IMPORT:
            if entry.dll == old:
                pe.set_bytes_at_offset(pe.get_offset_from_rva(entry.struct.Name), new.ljust(len(old) + 1, b"\0"))
    return change


def code_calls_removed(objdump, target, allow_none=False):
    """Every call whose target matches TARGET overwritten with NOPs, as the
    code of a build without it would have no such call (ALLOW_NONE: a build
    may have none to remove)."""
    def change(pe):
        for va in code_addresses(objdump, pe, rf"\tcall .*<{target}>", allow_none):
            at = pe.get_offset_from_rva(va - pe.OPTIONAL_HEADER.ImageBase)
            assert pe.__data__[at] == 0xE8, f"no direct call at {va:#x}"
            pe.set_bytes_at_offset(at, b"\x90" * 5)
    return change


def seh_registration_added(objdump):
    """The first function starts with a load of fs:[0], the SEH chain's head."""
    def change(pe):
        text = subprocess.run([objdump, "-d", pe.plot_path], capture_output=True, text=True, check=True).stdout
        va = int(re.search(r"^([0-9a-f]+) <", text, re.M).group(1), 16)
        pe.set_bytes_at_offset(pe.get_offset_from_rva(va - pe.OPTIONAL_HEADER.ImageBase), b"\x64\xa1\0\0\0\0")
    return change


def code_addresses(objdump, pe, pattern, allow_none=False):
    text = subprocess.run([objdump, "-d", pe.plot_path], capture_output=True, text=True, check=True).stdout
    found = [int(line.split(":")[0], 16) for line in text.splitlines() if re.search(pattern, line)]
    assert found or allow_none, f"no code matches {pattern}"
    return found


def planted(plot, name, *changes, bin_dir=X86 + "/bin"):
    """A copy of BIN_DIR's shipped binaries with CHANGES made to NAME; its folder."""
    dest = plot.shipped(bin_dir)
    path = os.path.join(dest, name)
    for change in changes:
        def with_path(pe, change=change):
            pe.plot_path = path   # the file objdump reads for the code's addresses
            change(pe)
        plot.patch(path, with_path)
    return dest


def decorated_dll(plot):
    """A 32-bit DLL exporting SCRAMBLE@8 and UNSCRAMBLE@8, as TANGLER.DLL."""
    dest = plot.shipped()
    source = plot.path("decorated.c")
    with open(source, "w") as f:
        f.write("__declspec(dllexport) int __stdcall SCRAMBLE(void *t, int *sd) { return t == sd; }\n"
                "__declspec(dllexport) int __stdcall UNSCRAMBLE(void *t, int *sd) { return t != sd; }\n")
    subprocess.run([TOOLS["gcc"], "-shared", "-o", os.path.join(dest, "TANGLER.DLL"), source], check=True)
    return dest


def manifest_rewritten(plot, old, new):
    dest = plot.shipped()
    plot.rewrite(os.path.join(dest, "tangledemo.exe"), old, new)
    return dest


def without_relocations(plot):
    dest = plot.shipped()
    subprocess.run([TOOLS["objcopy"], "-R", ".reloc", os.path.join(dest, "tangledemo.exe")], check=True)
    return dest


def not_a_pe(plot, name):
    dest = plot.shipped()
    with open(os.path.join(dest, name), "w") as f:
        f.write("not a PE file\n")
    return dest


def missing(plot):
    os.makedirs(plot.path("missing"))
    return plot.path("missing")


# ---- Ways to plant a fault in the checkout and in a ZIP.

def dated_zip(plot, epoch, offsets):
    """A ZIP whose entries are dated OFFSETS seconds after EPOCH."""
    path = plot.path("release.zip")
    start = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    with zipfile.ZipFile(path, "w") as z:
        for name, offset in offsets.items():
            when = start + datetime.timedelta(seconds=offset)
            z.writestr(zipfile.ZipInfo(name, when.timetuple()[:6]), "text\n")
    return path


def small_checkout(plot, script, files, git=True):
    """A git checkout of its own holding SCRIPT (at its path in this
    checkout) and FILES (name: text), all committed; its top folder. Without
    GIT, the same tree without a repository, as a source archive unpacks."""
    top = plot.path("checkout")
    os.makedirs(os.path.join(top, os.path.dirname(script)))
    shutil.copy(script, os.path.join(top, os.path.dirname(script)))
    for name, text in files.items():
        with open(os.path.join(top, name), "w") as f:
            f.write(text)
    if not git:
        return top
    git = ["git", "-C", top, "-c", "user.name=plant", "-c", "user.email=plant@invalid"]
    for args in (["init", "-q"], ["add", "."], ["commit", "-qm", "a checkout"]):
        subprocess.run(git + args, check=True, capture_output=True)
    return top


def format_checked(plot, files, env=None, git=True):
    """check-format.sh in a checkout of its own (a tree without git, unless
    GIT) with .clang-format and FILES."""
    with open(".clang-format") as f:
        top = small_checkout(plot, "scripts/checks/check-format.sh", {".clang-format": f.read(), **files}, git)
    return ["env", *(env or []), "bash", os.path.join(top, "scripts/checks/check-format.sh")]


def checkout_changed(plot, already_changed, git=True):
    """A small git checkout (a tree without git, unless GIT) with
    checkout-state.sh in it, read before and after a run that changes a file
    (one that was already changed before the run, when ALREADY_CHANGED):
    fails, naming the file, when the two differ."""
    def run():
        top = small_checkout(plot, "scripts/lib/checkout-state.sh", {"notes.txt": "as committed\n"}, git)

        def state():
            return subprocess.run(["bash", "scripts/lib/checkout-state.sh"], cwd=top, capture_output=True, text=True)
        if already_changed:
            with open(os.path.join(top, "notes.txt"), "a") as f:
                f.write("changed before the run\n")
        before = state()
        with open(os.path.join(top, "notes.txt"), "a") as f:
            f.write("changed by the run\n")
        after = state()
        if before.returncode or after.returncode:
            return 1, before.stderr + after.stderr
        changed = [line for line in after.stdout.splitlines() if line not in before.stdout.splitlines()]
        if not changed:
            return 0, "the state is the same after the run"
        return 1, "the run changed the checkout: " + "; ".join(changed)
    return run


def false_git(plot):
    top = small_checkout(plot, "scripts/lib/checkout-state.sh", {"notes.txt": "as committed\n"})
    os.makedirs(plot.path("fake-git"))
    git = plot.path("fake-git", "git")
    with open(git, "w") as f:
        f.write('#!/bin/sh\necho "fatal: planted failure" >&2\nexit 128\n')
    os.chmod(git, 0o755)
    return ["env", f"PATH={plot.path('fake-git')}:{os.environ['PATH']}", "bash",
            os.path.join(top, "scripts/lib/checkout-state.sh")]


def docs_checked(plot, block):
    """check-docs-yaml.py on a tree whose README holds the ```yaml block
    BLOCK (none where BLOCK is None)."""
    top = plot.path("docs-tree")
    os.makedirs(os.path.join(top, "docs"))
    with open(os.path.join(top, "README.md"), "w") as f:
        f.write("# Notes\n" + ("" if block is None else f"\n```yaml\n{block}```\n"))
    return ["scripts/checks/check-docs-yaml.py", top]


def compile_database(plot, source, old, new):
    """The build's compile database with OLD in SOURCE's command made NEW
    (SOURCE left out where NEW is None)."""
    with open(f"{X86}/compile_commands.json") as f:
        entries = json.load(f)
    at = next(i for i, e in enumerate(entries) if e["file"].endswith(source) and old in e.get("command", ""))
    if new is None:
        del entries[at]
    else:
        entries[at]["command"] = entries[at]["command"].replace(old, new)
    with open(plot.path("compile_commands.json"), "w") as f:
        json.dump(entries, f)
    return ["python3", "scripts/checks/check-compile-flags.py", X86, plot.path("compile_commands.json")]


# ---- The table. Each row: the check and its fault, what the check must say
# (None: it must pass), and how to make the command that runs it in a fresh
# Plot.

def plants(tests_build, tests_tools, epoch):
    x86_bin = X86 + "/bin"
    objdump, strip = TOOLS["objdump"], TOOLS["strip"]
    test_dlls = "scripts/data/test-program-dlls.txt"
    versions_table = "tools/tangler-check/windows_versions/windows_functions.txt"
    system_list = "tools/tangler-check/windows_versions/system_dlls.txt"
    msvcr70 = subprocess.run([TOOLS["gcc"], "-print-file-name=libmsvcr70.a"], capture_output=True, text=True).stdout.strip()

    def binaries(dest):
        return CHECK_PE + ["binaries", dest]

    def imports(dest, table=versions_table, system=system_list, nm=TOOLS["nm"]):
        return CHECK_PE + ["imports", dest, table, system, msvcr70, nm]

    def hardening(dest, *tools, headers_only=True, compile_db=f"{X86}/compile_commands.json"):
        return (CHECK_PE + ["hardening"] + (["--headers-only"] if headers_only else []) + [dest, *(tools or (objdump, strip))]
                + ([] if headers_only else [compile_db]))

    def headers(name, *changes, bin_dir=x86_bin, tools=()):
        return lambda p: hardening(planted(p, name, *changes, bin_dir=bin_dir), *tools)

    def in_code(name, change, flags=None):
        """CHANGE made to NAME's code; FLAGS(p) a compile database for the probe."""
        return lambda p: hardening(planted(p, name, change(objdump)), headers_only=False,
                                   **({"compile_db": flags(p)} if flags else {}))

    def unfortified(p):
        """The build's compile database without _FORTIFY_SOURCE for tangler-check."""
        with open(f"{X86}/compile_commands.json") as f:
            entries = json.load(f)
        for e in entries:
            if "/tools/tangler-check/" in e["file"]:
                e["command"] = e["command"].replace("-D_FORTIFY_SOURCE=2", "")
        with open(p.path("compile_commands.json"), "w") as f:
            json.dump(entries, f)
        return p.path("compile_commands.json")

    def stamps(*paths, at=epoch):
        return CHECK_PE + ["stamps", str(at), *paths]

    def test_program(p, listed=test_dlls, emptied=False):
        """A folder with one test program (emptied: an empty file in its place)."""
        os.makedirs(p.path("tests"))
        shutil.copy(os.path.join(tests_build, "bin", "demo-driver.exe"), p.path("tests"))
        if emptied:
            open(p.path("tests", "demo-driver.exe"), "w").close()
        return CHECK_PE + ["test-imports", p.path("tests"), listed]

    dll_chars = lambda flag: flags_cleared("OPTIONAL_HEADER", "DllCharacteristics", flag)
    rows = [
        # check-pe.py binaries
        ("binaries, TANGLER.DLL missing", "TANGLER.DLL is built", lambda p: binaries(missing(p))),
        ("binaries, a program that is no PE file", "tangledemo.exe can be read: pefile cannot read",
         lambda p: binaries(not_a_pe(p, "tangledemo.exe"))),
        ("binaries, a decorated-name DLL as TANGLER.DLL",
         "exports exactly SCRAMBLE and UNSCRAMBLE: exports: 'SCRAMBLE@8 UNSCRAMBLE@8 '",
         lambda p: binaries(decorated_dll(p))),
        ("binaries, a TANGLER.DLL for another machine", "TANGLER.DLL is a 32-bit PE: machine 0x8664",
         lambda p: binaries(planted(p, "TANGLER.DLL", lambda pe: setattr(pe.FILE_HEADER, "Machine", 0x8664)))),
        ("binaries, an import of UNSCRAMBLE under another name",
         "from TANGLER.DLL by name: imports from TANGLER.DLL: 'SCRAMBLE UNSCRAMBLX '",
         lambda p: binaries(planted(p, "tangledemo.exe", import_renamed(b"UNSCRAMBLE", b"UNSCRAMBLX")))),
        ("binaries, an OLE function that the program does not call", "OLEAUT32.DLL only the functions it calls: .*SysStringLen",
         lambda p: binaries(planted(p, "tangledemo.exe", import_renamed(b"SysFreeString", b"SysStringLen")))),
        ("binaries, the program declaring Windows Vista as its oldest", "tangledemo.exe declares Windows 5.1 as its oldest: subsystem version '6.0'",
         lambda p: binaries(planted(p, "tangledemo.exe", lambda pe: (setattr(pe.OPTIONAL_HEADER, "MajorSubsystemVersion", 6),
                                                                       setattr(pe.OPTIONAL_HEADER, "MinorSubsystemVersion", 0))))),
        ("binaries, tangler-check declaring Windows 10 as its oldest", "tangler-check.exe declares Windows 6.0 as its oldest: subsystem version '10.0'",
         lambda p: binaries(planted(p, "tangler-check.exe", lambda pe: setattr(pe.OPTIONAL_HEADER, "MajorSubsystemVersion", 10)))),
        ("binaries, a console program", "tangledemo.exe is a GUI-subsystem program: subsystem '3'",
         lambda p: binaries(planted(p, "tangledemo.exe", lambda pe: setattr(pe.OPTIONAL_HEADER, "Subsystem", 3)))),
        ("binaries, a manifest asking for common controls 5.8", "carries its one manifest .*version=\"5.8.0.0\"",
         lambda p: binaries(manifest_rewritten(p, b'version="6.0.0.0"', b'version="5.8.0.0"'))),
        # check-pe.py imports
        ("imports, TANGLER.DLL missing", "TANGLER.DLL is built", lambda p: imports(missing(p))),
        ("imports, a function newer than the program's oldest Windows",
         "tangledemo.exe: every one of its \\d+ imports is in Windows XP.*: needs a newer Windows: kernel32.dll!CancelIoEx \\(Windows Vista\\)",
         lambda p: imports(planted(p, "tangledemo.exe", import_renamed(b"GetLocalTime", b"CancelIoEx")))),
        ("imports, an msvcrt.dll function that XP's msvcrt.dll lacks",
         "tangledemo.exe: every one of its \\d+ imports is in Windows XP.*: needs a newer Windows: msvcrt.dll!strcpy_s \\(not in Windows XP's msvcrt.dll\\)",
         lambda p: imports(planted(p, "tangledemo.exe", import_renamed(b"__wgetmainargs", b"strcpy_s")))),
        ("imports, a runtime DLL", "TANGLER.DLL imports only from DLLs that every Windows ships: also imports from: libgcc.dll",
         lambda p: imports(planted(p, "TANGLER.DLL", dll_renamed(b"msvcrt.dll", b"libgcc.dll")))),
        ("imports, a table that holds no function", "windows_functions.txt holds no entry",
         lambda p: imports(x86_bin, table=p.list_copy(versions_table, lambda t: ""))),
        ("imports, a DLL of every Windows left out of their list",
         "TANGLER.DLL imports only from DLLs that every Windows ships: also imports from: oleaut32.dll",
         lambda p: imports(x86_bin, system=p.list_copy(system_list, lambda t: t.replace("oleaut32.dll\n", "")))),
        ("imports, a line of the table that is no entry", "windows_functions.txt:\\d+ is no entry: 'AcquireSRWLockShared 0x600'",
         lambda p: imports(x86_bin, table=p.list_copy(versions_table, lambda t: t.replace("AcquireSRWLockShared 0x0600",
                                                                                        "AcquireSRWLockShared 0x600")))),
        ("imports, nm failing", "false .* gave 0 functions", lambda p: imports(x86_bin, nm="false")),
        # windows_versions.py check: a stale entry, against this release's
        # headers, whichever headers the table was made from
        ("windows-versions, a stale table entry",
         "FAIL the table (gives another first Windows than the MinGW-w64 [0-9.]+ headers for: AcquireSRWLockExclusive "
         "\\(the table: 0x0601, the headers: 0x0600\\)|is not what the MinGW-w64 [0-9.]+ headers that it was made from give now)",
         lambda p: ["python3", "tools/tangler-check/windows_versions/windows_versions.py", "check",
                    p.list_copy(versions_table, lambda t: t.replace('AcquireSRWLockExclusive 0x0600',
                                                                    'AcquireSRWLockExclusive 0x0601')),
                    "0x0501", TOOLS["gcc"]]),
        # check-pe.py hardening: the headers, of a stripped copy
        ("hardening, strip failing", "false failed", lambda p: hardening(x86_bin, objdump, "false")),
        ("hardening, TANGLER.DLL missing", "TANGLER.DLL is built", lambda p: hardening(missing(p))),
        ("hardening, ASLR cleared", "tangledemo.exe \\(32-bit, stripped\\): ASLR, with its relocations",
         headers("tangledemo.exe", dll_chars(0x0040))),
        ("hardening, a program without relocations", "tangledemo.exe \\(32-bit, stripped\\): ASLR, with its relocations: .*relocations 0 bytes",
         lambda p: hardening(without_relocations(p))),
        ("hardening, NX cleared", "TANGLER.DLL \\(32-bit, stripped\\): DEP \\(NX_COMPAT\\)", headers("TANGLER.DLL", dll_chars(0x0100))),
        ("hardening, NO_SEH cleared", "TANGLER.DLL \\(32-bit, stripped\\): NO_SEH", headers("TANGLER.DLL", dll_chars(0x0400))),
        ("hardening, TERMINAL_SERVER_AWARE cleared", "tangler-check.exe \\(32-bit, stripped\\): TERMINAL_SERVER_AWARE",
         headers("tangler-check.exe", dll_chars(0x8000))),
        ("hardening, a writable code section", ".text \\(writable and executable\\)",
         headers("tangledemo.exe", section_flag_set(b".text", 0x80000000))),
        ("hardening, a writable shared section", ".data \\(writable and shared\\)",
         headers("tangledemo.exe", section_flag_set(b".data", 0x10000000))),
        ("hardening, an executable import table", ".idata \\(executable, holds the imports\\)",
         headers("TANGLER.DLL", section_flag_set(b".idata", 0x20000000))),
        # check-pe.py hardening: the code
        ("hardening, objdump failing", "disassembled", lambda p: hardening(x86_bin, "false", strip, headers_only=False)),
        ("hardening, a program with no stack canary at all", "tangledemo.exe: stack canaries checked",
         in_code("tangledemo.exe", lambda o: code_calls_removed(o, "___stack_chk_fail"))),
        # Whether a toolchain's build has checked copies left depends on its
        # C++ library (GCC 14's copies strings through a builtin): without
        # them, the probe decides.
        ("hardening, no size-checked copy, and flags that check none",
         "tangler-check.exe: size-checked copies .*: no call of a __\\*_chk function, and .* checks no copy",
         in_code("tangler-check.exe", lambda o: code_calls_removed(o, "___(?:[a-z]+_chk|chk_fail)", allow_none=True),
                 flags=unfortified)),
        ("hardening, code that registers an SEH handler", "TANGLER.DLL: no code registers an SEH handler \\(fs:\\[0\\]\\): .*%fs:0x0",
         in_code("TANGLER.DLL", seh_registration_added)),
        # check-pe.py test-imports, the list passed in
        ("test-imports, no test programs", "found 0", lambda p: CHECK_PE + ["test-imports", missing(p), test_dlls]),
        ("test-imports, a test program importing a DLL outside its list", "demo-driver.exe imports only the allowed DLLs: also imports: user32.dll",
         lambda p: test_program(p, p.list_copy(test_dlls, lambda t: t.replace("user32.dll\n", "")))),
        ("test-imports, a test program that is no PE file", "demo-driver.exe's imports can be read",
         lambda p: test_program(p, emptied=True)),
        # check-pe.py stamps
        ("stamps", None, lambda p: stamps(f"{x86_bin}/tangledemo.exe", f"{x86_bin}/TANGLER.DLL")),
        ("stamps, a stamp that is not SOURCE_DATE_EPOCH", f"PE header is stamped SOURCE_DATE_EPOCH: stamp {epoch}, not {epoch + 1}",
         lambda p: stamps(f"{x86_bin}/TANGLER.DLL", at=epoch + 1)),
        ("stamps, an export directory stamped otherwise", f"export directory is stamped SOURCE_DATE_EPOCH: stamp {epoch + 1}",
         lambda p: stamps(planted(p, "TANGLER.DLL", lambda pe: setattr(pe.DIRECTORY_ENTRY_EXPORT.struct, "TimeDateStamp", epoch + 1))
                          + "/TANGLER.DLL")),
        ("stamps, a resource table stamped", "every resource table is stamped 0: stamps \\[1,",
         lambda p: stamps(planted(p, "tangledemo.exe", lambda pe: setattr(pe.DIRECTORY_ENTRY_RESOURCE.struct, "TimeDateStamp", 1))
                          + "/tangledemo.exe")),
        ("stamps, a ZIP entry dated more than 2 s off", "UTC \\(SOURCE_DATE_EPOCH\\): late.txt [-0-9]+ [:0-9]+$",
         lambda p: stamps(dated_zip(p, epoch, {"on-time.txt": 0, "within-2s.txt": 2, "late.txt": 4}))),
        ("stamps, a ZIP with no entries", "no entries", lambda p: stamps(dated_zip(p, epoch, {}))),
        # check-compile-flags.py
        ("compile-flags, a source without the canary", "core/byte_string.cpp: -fstack-protector-strong",
         lambda p: compile_database(p, "core/byte_string.cpp", "-fstack-protector-strong", "")),
        ("compile-flags, a source without _FORTIFY_SOURCE", "tangler/tangler.cpp: -D_FORTIFY_SOURCE=2",
         lambda p: compile_database(p, "tangler/tangler.cpp", "-D_FORTIFY_SOURCE=2", "")),
        ("compile-flags, a source with -fno-stack-protector", "ui/dialog_run.cpp: \\(has -fno-stack-protector\\)",
         lambda p: compile_database(p, "ui/dialog_run.cpp", "-fstack-protector-strong", "-fstack-protector-strong -fno-stack-protector")),
        ("compile-flags, a source missing from the database", "dialog_run.cpp \\(not in compile_commands.json\\)",
         lambda p: compile_database(p, "ui/dialog_run.cpp", "-o", None)),
        # check-format.sh
        ("format, a file laid out otherwise", "check-format: 1 file\\(s\\) differ from .clang-format:\\s+misformatted.cpp$",
         lambda p: format_checked(p, {"formatted.cpp": "int formatted;\n", "misformatted.cpp": "int   misformatted  ;\n"})),
        ("format, a file laid out otherwise in a tree without git",
         "check-format: 1 file\\(s\\) differ from .clang-format:\\s+misformatted.cpp$",
         lambda p: format_checked(p, {"formatted.cpp": "int formatted;\n", "misformatted.cpp": "int   misformatted  ;\n"},
                                  git=False)),
        ("format, no C or C++ files", "no C or C\\+\\+ files found", lambda p: format_checked(p, {"notes.txt": "text\n"})),
        ("format, clang-format missing", "is not installed",
         lambda p: format_checked(p, {"formatted.cpp": "int formatted;\n"}, ["CLANG_FORMAT=clang-format-absent"])),
        # check-docs-yaml.py
        ("docs-yaml, a TAB pasted where \\t was meant", "FAIL README.md:3 parses as YAML: .*'\\\\t'",
         lambda p: docs_checked(p, "- shell: pwsh\n  run: .\tangler-check.exe --junit r.xml\n")),
        ("docs-yaml, \\t in a double-quoted string", "FAIL README.md:3 has a command that names tangler-check.exe",
         lambda p: docs_checked(p, '- shell: pwsh\n  run: ".\\tangler-check.exe --junit r.xml"\n')),
        ("docs-yaml, a block without a command", "FAIL README.md:3 gives a command",
         lambda p: docs_checked(p, "- uses: mikepenz/action-junit-report@v4\n")),
        ("docs-yaml, a report that the command does not write", "FAIL README.md:3 writes the report it publishes",
         lambda p: docs_checked(p, "job:\n  script: [wine tangler-check.exe --junit a.xml x.dll]\n"
                                   "  artifacts: {reports: {junit: b.xml}}\n")),
        ("docs-yaml, no yaml block", "FAIL the docs hold a ```yaml block", lambda p: docs_checked(p, None)),
        # checkout-state.sh, as test.sh compares its two readings
        ("checkout-state", None, lambda p: ["bash", "scripts/lib/checkout-state.sh"]),
        ("checkout-state, git failing", "git status failed", false_git),
        ("checkout-state, a file changed by the run", "the run changed the checkout: .* notes.txt",
         lambda p: checkout_changed(p, already_changed=False)),
        ("checkout-state, a changed file changed again by the run", "the run changed the checkout: .* notes.txt",
         lambda p: checkout_changed(p, already_changed=True)),
        ("checkout-state, a file changed by the run in a tree without git", "the run changed the checkout: .* notes.txt",
         lambda p: checkout_changed(p, already_changed=False, git=False)),
        # pass_fail.py, under every check above
        ("pass_fail, no check ran", "0 passed, 0 failed",
         lambda p: [sys.executable, "-c", "import sys; sys.path.insert(0, 'scripts/checks'); import pass_fail; sys.exit(pass_fail.checks_done())"]),
    ]
    if pe_bits(os.path.join(tests_build, "bin", "TANGLER.DLL")) == 64:
        x64 = dict(bin_dir=os.path.join(tests_build, "bin"), tools=tests_tools)
        rows += [
            ("hardening, HIGH_ENTROPY_VA cleared", "TANGLER.DLL \\(64-bit, stripped\\): high-entropy ASLR",
             headers("TANGLER.DLL", dll_chars(0x0020), **x64)),
            ("hardening, large addresses cleared", "tangledemo.exe \\(64-bit, stripped\\): high-entropy ASLR",
             headers("tangledemo.exe", flags_cleared("FILE_HEADER", "Characteristics", 0x0020), **x64)),
            ("hardening, an image base below 4 GiB", "tangledemo.exe \\(64-bit, stripped\\): image base above 4 GiB: image base 0x400000",
             headers("tangledemo.exe", lambda pe: setattr(pe.OPTIONAL_HEADER, "ImageBase", 0x400000), **x64)),
        ]
    else:
        print(f"note: the test tree {tests_build} is 32-bit: the rules of 64-bit headers have no binary to be planted in")
    return rows


def pe_bits(path):
    pe = pefile.PE(path, fast_load=True)
    return 64 if pe.OPTIONAL_HEADER.Magic == 0x20B else 32


def run_row(row, work):
    """Runs ROW in a fresh folder under WORK: (row, exit code, output)."""
    name, _, make = row
    plot = Plot(tempfile.mkdtemp(dir=work))
    try:
        command = make(plot)
        if callable(command):
            code, out = command()
        else:
            run = subprocess.run(command, capture_output=True, text=True, errors="replace")
            code, out = run.returncode, run.stdout + run.stderr
    except Exception as e:   # a fault that cannot be planted fails its row, named
        code, out = None, f"the fault could not be planted: {e}"
    return row, code, out


def main():
    if len(sys.argv) != 4:
        print("usage: check-planted-faults.py TEST_BUILD_DIR OBJDUMP STRIP", file=sys.stderr)
        return 2
    tests_build, tests_tools = os.path.abspath(sys.argv[1]), tuple(sys.argv[2:])
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    try:
        read_facts()
    except (OSError, ValueError, KeyError, TypeError) as e:
        check(f"the shipped tree's facts ({X86_FACTS}) can be read", False, e)
        return checks_done()
    with open(f"{X86}/source-date-epoch") as f:
        epoch = int(f.read())
    with tempfile.TemporaryDirectory() as work:
        rows = plants(tests_build, tests_tools, epoch)
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            for (name, pattern, _), code, out in pool.map(lambda r: run_row(r, work), rows):
                tail = "\n    ".join(out.strip().splitlines()[-5:])
                if pattern is None:
                    check(f"{name} passes on what the build made", code == 0, f"exit code {code}: {tail}")
                else:
                    said = re.search(pattern, out, re.M)
                    check(f"{name}: fails and says '{pattern}'", code not in (0, None) and said,
                          f"exit code {code}: {tail}")
    return checks_done()


if __name__ == "__main__":
    sys.exit(main())
