#!/usr/bin/env python3
"""tangler-check's JUnit report, read as a CI system reads it.

python3 tangler_check_junit.py SOURCE_DIR BUILD_DIR

Runs bin/tangler-check.exe under the build's Wine session with --junit on
the reference TANGLER.DLL (a copy whose file name needs escaping), on a
double that fails checks (its report beyond MAX_PATH, in a folder with
letters beyond ASCII), on a file that cannot be loaded, and with no folder
for its scratch files (the tool's own failure). Each report is parsed with
xml.etree and must match the text lines: one test case per PASS or FAIL
line, each FAIL's reason as its failure's message, a load that fails as one
failing test case, the tool's own failure as an error.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

source, build = sys.argv[1], os.path.abspath(sys.argv[2])
bin_dir = os.path.join(build, "bin")
tool = os.path.join(bin_dir, "tangler-check.exe")
failures = []


def windows(path):
    """The path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(arguments, temp_folder=None):
    """The tool's exit code and output lines; with `temp_folder`, through
    cmd.exe, which sets TMP and TEMP for it (Wine takes neither from
    Linux's environment)."""
    command = ["bash", os.path.join(source, "harness", "wine.sh"), "run", build]
    if temp_folder is None:
        command += [tool] + arguments
    else:
        # Unquoted: Wine quotes the whole command for cmd.exe, escaping any
        # quotes inside; these paths hold no spaces.
        assert not any(" " in a for a in [windows(tool)] + arguments)
        line = " ".join([windows(tool)] + arguments)
        command += ["cmd", "/c", "set TMP=%s&& set TEMP=%s&& %s" % (temp_folder, temp_folder, line)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def parse(report):
    """The one test suite of the report; None when it does not parse."""
    try:
        root = ET.parse(report).getroot()
    except (ET.ParseError, OSError) as error:
        check(False, "%s does not parse: %s" % (report, error))
        return None
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    if not check(len(suites) == 1, "%s holds %d test suites, not one" % (report, len(suites))):
        return None
    return suites[0]


def cases(suite):
    """{name: (kind, message)} of the suite's test cases, kind None for a
    pass; each case must have a class name and a time, the suite its
    counts."""
    found = {}
    for case in suite.findall("testcase"):
        name = case.get("name")
        check(case.get("classname"), "test case %r has no classname" % name)
        check(float(case.get("time", "-1")) >= 0, "test case %r has no time" % name)
        outcome = case.find("failure")
        if outcome is None:
            outcome = case.find("error")
        if outcome is not None:
            check(outcome.text == outcome.get("message"), "test case %r: its %s's text is not its message" % (name, outcome.tag))
        found[name] = (None, None) if outcome is None else (outcome.tag, outcome.get("message"))
    for count, kind in (("tests", "*"), ("failures", "failure"), ("errors", "error")):
        want = len(found) if kind == "*" else sum(1 for k, _ in found.values() if k == kind)
        check(suite.get(count) == str(want), "the suite says %s=%s, and it holds %d" % (count, suite.get(count), want))
    check(float(suite.get("time", "-1")) >= 0, "the suite has no time")
    return found


def verdicts(lines):
    """{check: (kind, reason)} from the PASS and FAIL lines."""
    found = {}
    for line in lines:
        for word, kind in (("PASS ", None), ("FAIL ", "failure")):
            if line.startswith(word):
                name, reason = line[len(word):].split(": ", 1)
                found[name] = (kind, reason if kind else None)
    return found


def expect(title, arguments, exit_code, report, want, suite_name, temp_folder=None):
    """Runs one case; `want(lines)` gives the test cases the report must
    hold, from the text lines."""
    code, lines = run(arguments, temp_folder)
    before = len(failures)
    check(code == exit_code, "%s: exit code %d, not %d" % (title, code, exit_code))
    suite = parse(report)
    if suite is not None:
        check(suite.get("name") == suite_name, "%s: the suite is named %r, not %r" % (title, suite.get("name"), suite_name))
        got, wanted = cases(suite), want(lines)
        check(wanted, "%s: no line to compare the report with" % title)
        check(got == wanted, "%s: the report holds\n  %r\nand the text lines say\n  %r" % (title, got, wanted))
    if len(failures) != before:
        failures.append("%s: the tool's output was:\n  %s" % (title, "\n  ".join(lines)))
    print("%s: %s" % ("ok" if len(failures) == before else "FAILED", title))


scratch = tempfile.mkdtemp(prefix="tangler-check-junit-")
try:
    # The reference library, under a file name that XML must escape.
    name = "TANGLER & \u00fcber 'x'.DLL"
    shutil.copy(os.path.join(bin_dir, "TANGLER.DLL"), os.path.join(scratch, name))
    report = os.path.join(scratch, "reference.xml")
    expect("the reference library", ["--junit", windows(report), windows(os.path.join(scratch, name))], 0, report,
           verdicts, name)

    # A double that fails checks; the report beyond MAX_PATH, in folders
    # whose names hold letters beyond ASCII.
    deep = os.path.join(scratch, "\u00fcber \u65e5\u672c", *[c * 60 for c in "abcd"])
    os.makedirs(deep)
    report = os.path.join(deep, "r\u00e9sultats.xml")
    check(len(windows(report)) > 260, "the long report path is only %d characters" % len(windows(report)))
    expect("a failing double, its report beyond MAX_PATH",
           ["--junit", windows(report), windows(os.path.join(bin_dir, "doubles", "not_reversible", "TANGLER.DLL"))], 1,
           report, verdicts, "TANGLER.DLL")

    # A file that is no DLL: one failing test case, the load.
    text = os.path.join(scratch, "notes.dll")
    with open(text, "w") as f:
        f.write("This is text, not a DLL.\n")
    report = os.path.join(scratch, "cannot-load.xml")

    def load_failure(lines):
        prefix = "tangler-check: cannot load %s: " % windows(text)
        return {"load": ("failure", l[len(prefix):]) for l in lines if l.startswith(prefix)}

    expect("a file that cannot be loaded", ["--junit", windows(report), windows(text)], 2, report, load_failure,
           "notes.dll")

    # No folder for the tool's scratch files: an error, not a failure.
    report = os.path.join(scratch, "tool-failure.xml")

    def tool_failure(lines):
        found = {}
        for line in lines:
            head, sep, why = line.partition("\" could not run, through no fault of the library: ")
            if sep and head.startswith("tangler-check: the check \""):
                found[head[len("tangler-check: the check \""):]] = ("error", why)
        return found

    expect("the tool's own failure", ["--junit", windows(report), windows(os.path.join(bin_dir, "TANGLER.DLL"))], 3,
           report, tool_failure, "TANGLER.DLL", temp_folder=windows(os.path.join(scratch, "no-such-folder")))
finally:
    shutil.rmtree(scratch, ignore_errors=True)

for failure in failures:
    print("FAIL " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
