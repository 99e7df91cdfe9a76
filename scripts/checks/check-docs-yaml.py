#!/usr/bin/python3
"""check-docs-yaml.py ROOT: every ```yaml block of the docs (ROOT's
README.md and docs/*.md) read as a reader pastes it into a CI file, by a
YAML parser (PyYAML, Debian's python3-yaml, which Debian's own interpreter
has; hence the path above). Each block
  - parses as YAML;
  - gives at least one command: a step's `run`, a job's `script`;
  - has a command that starts tangler-check.exe: one of its words, split
    on blanks, is tangler-check.exe after its last `\\` or `/` (a `\\t`
    in a double-quoted string, or a TAB pasted in its place, is no such
    word: `.<TAB>angler-check.exe`);
  - where it publishes a JUnit report (`report_paths`, `reports: junit`),
    writes that report: the tangler-check command's `--junit` names it.
No yaml block found is a failure, as is a file that cannot be read.
"""
import glob
import os
import re
import sys

import yaml

from pass_fail import check, checks_done

FENCE = re.compile(r"^```+\s*yaml\s*$")
TOOL = "tangler-check.exe"


def yaml_blocks(path):
    """(line of the fence, text) of each ```yaml block in the Markdown file PATH."""
    blocks, lines, start = [], None, 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if lines is None:
                if FENCE.match(line):
                    lines, start = [], number
            elif line.startswith("```"):
                blocks.append((start, "".join(lines)))
                lines = None
            else:
                lines.append(line)
    return blocks


def values_of(node, keys):
    """Every string under one of KEYS anywhere in NODE (a string, or each of a list)."""
    found = []
    if isinstance(node, dict):
        for key, value in node.items():
            if key in keys:
                found += [value] if isinstance(value, str) else [v for v in value or [] if isinstance(v, str)]
            else:
                found += values_of(value, keys)
    elif isinstance(node, list):
        for item in node:
            found += values_of(item, keys)
    return found


def runs_tool(command):
    return any(re.split(r"[\\/]", word)[-1] == TOOL for word in command.split())


def junit_of(command):
    words = command.split()
    return next((words[i + 1] for i, w in enumerate(words[:-1]) if w == "--junit"), None)


def check_block(name, text):
    try:
        doc = yaml.safe_load(text)
    except yaml.YAMLError as e:
        check(f"{name} parses as YAML", False, " ".join(str(e).split()))
        return
    check(f"{name} parses as YAML", True, "")
    commands = values_of(doc, ("run", "script"))
    check(f"{name} gives a command", bool(commands), "no `run` or `script` in it")
    tool = [c for c in commands if runs_tool(c)]
    check(f"{name} has a command that names {TOOL}", bool(tool), f"commands: {commands!r}")
    published = values_of(doc, ("report_paths", "junit"))
    if published and tool:
        written = [junit_of(c) for c in tool]
        check(f"{name} writes the report it publishes", any(w in published for w in written),
              f"publishes {published!r}, --junit writes {written!r}")


def main():
    if len(sys.argv) != 2:
        print("usage: check-docs-yaml.py ROOT", file=sys.stderr)
        return 2
    root = sys.argv[1]
    docs = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    found = 0
    for path in docs:
        try:
            blocks = yaml_blocks(path)
        except OSError as e:
            check(f"{os.path.relpath(path, root)} can be read", False, e)
            continue
        for line, text in blocks:
            found += 1
            check_block(f"{os.path.relpath(path, root)}:{line}", text)
    check("the docs hold a ```yaml block", found > 0, f"none in {', '.join(os.path.relpath(d, root) for d in docs)}")
    return checks_done()


if __name__ == "__main__":
    sys.exit(main())
