#!/usr/bin/env python3
"""check-compile-flags.py BUILD_DIR [DATABASE]

Every C and C++ source linked into the three shipped binaries (the
product's libraries, the reference library, tangler-check and the process
start it uses) is compiled with -fstack-protector-strong and
-D_FORTIFY_SOURCE=2, and none with -fno-stack-protector.

Which objects a binary links comes from Ninja (`ninja -t commands`, the
commands that build it); the flags each object was compiled with come from
compile_commands.json (or DATABASE). A binary with no compiled sources, a
tool that fails or an object missing from the database fails the check.
"""
import json
import os
import re
import shlex
import subprocess
import sys

from pass_fail import check, checks_done

SOURCE = re.compile(r"\.(c|cc|cpp|cxx)$")


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: check-compile-flags.py BUILD_DIR [DATABASE]", file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    database_path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(build, "compile_commands.json")
    try:
        with open(database_path) as f:
            database = json.load(f)
    except (OSError, ValueError) as e:
        check("compile_commands.json can be read", False, e)
        return checks_done()
    # The shipped binaries, from the tree's facts (the configure writes them).
    try:
        with open(os.path.join(build, "tree-facts.json")) as f:
            shipped = ["bin/" + name for name in json.load(f)["shipped"]]
    except (OSError, ValueError, KeyError, TypeError) as e:
        check("the tree's facts (tree-facts.json) can be read", False, e)
        return checks_done()
    check("the tree's facts name the shipped binaries", bool(shipped), "none")
    # An object is known by its output (-o), as one source may be compiled
    # into several libraries with other flags.
    by_output = {}
    for entry in database:
        words = shlex.split(entry["command"]) if "command" in entry else entry.get("arguments", [])
        if "-o" in words:
            output = os.path.normpath(os.path.join(entry["directory"], words[words.index("-o") + 1]))
            by_output[output] = words

    for binary in shipped:
        name = os.path.basename(binary)
        run = subprocess.run(["ninja", "-C", build, "-t", "commands", binary],
                             capture_output=True, text=True)
        if run.returncode != 0 or not run.stdout.strip():
            check(f"{name}: ninja lists its build commands", False,
                  f"ninja -t commands failed ({run.returncode}): {run.stderr.strip()[:300]}")
            continue
        sources = []
        for line in run.stdout.splitlines():
            try:
                words = shlex.split(line)
            except ValueError:
                continue
            if "-c" not in words or "-o" not in words:
                continue
            source = words[words.index("-c") + 1]
            if not SOURCE.search(source):
                continue
            output = os.path.normpath(os.path.join(build, words[words.index("-o") + 1]))
            sources.append((source, output))
        if not sources:
            check(f"{name}: its compiled sources are found", False, "no C or C++ compile command in its build")
            continue
        bad = []
        for source, output in sources:
            flags = by_output.get(output)
            if flags is None:
                bad.append(f"{source} (not in compile_commands.json)")
                continue
            missing = [f for f in ("-fstack-protector-strong", "-D_FORTIFY_SOURCE=2") if f not in flags]
            if "-fno-stack-protector" in flags:
                missing.append("(has -fno-stack-protector)")
            if missing:
                bad.append(f"{os.path.relpath(source, build)}: {' '.join(missing)}")
        check(f"{name}: all {len(sources)} C and C++ sources compiled with -fstack-protector-strong "
              f"and -D_FORTIFY_SOURCE=2", not bad, "; ".join(bad))
    return checks_done()


if __name__ == "__main__":
    sys.exit(main())
