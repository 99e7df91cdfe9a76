#!/usr/bin/env python3
"""link-with-lld.py COMMAND...: a link launcher (RULE_LAUNCH_LINK) that
makes the link a GCC driver would make with LLD in place of GNU ld.

Debian's MinGW-w64 GCC is built with GNU ld's absolute path, so -fuse-ld
cannot change its linker. So the driver is asked for its link step
(-###, which runs nothing), and that command line, minus the options of
GCC's LTO plugin, goes to ld.lld, whose MinGW driver takes GNU ld's
options (-m i386pe / i386pep selects it). Statically linked test programs
link several times faster so. Anything else (an archive, a command the
driver cannot show) runs as it is.
"""
import os
import shlex
import subprocess
import sys


def link_step(command):
    """The collect2 arguments of COMMAND's link, or None."""
    shown = subprocess.run(command + ["-###"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, check=False)
    if shown.returncode != 0:
        return None
    steps = [shlex.split(line) for line in shown.stderr.splitlines()
             if line.startswith(" ")]
    links = [s for s in steps if s and os.path.basename(s[0]) == "collect2"]
    if len(links) != 1:
        return None
    args = []
    skip = False
    for arg in links[0][1:]:
        if skip:
            skip = False
        elif arg == "-plugin":
            skip = True
        elif not arg.startswith("-plugin-opt="):
            args.append(arg)
    # A response file would be the driver's temporary one, never written.
    if any(a.startswith("@") for a in args):
        return None
    return args


def without_env(command):
    """COMMAND without a leading "cmake -E env NAME=VALUE...", whose
    settings go to this process's environment (the build's time stamp)."""
    if len(command) > 2 and os.path.basename(command[0]) == "cmake" and command[1:3] == ["-E", "env"]:
        command = command[3:]
        while command and "=" in command[0] and not command[0].startswith("-"):
            name, value = command[0].split("=", 1)
            os.environ[name] = value
            command = command[1:]
    return command


def main():
    command = without_env(sys.argv[1:])
    if not command:
        sys.exit("link-with-lld: no command")
    driver = os.path.basename(command[0])
    sources = (".c", ".cc", ".cpp", ".cxx", ".s", ".S")
    linking = "-o" in command and "-c" not in command and not any(
        a.endswith(sources) for a in command)
    if linking and ("g++" in driver or "gcc" in driver):
        args = link_step(command)
        if args is not None:
            os.execvp("ld.lld", ["ld.lld"] + args)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
