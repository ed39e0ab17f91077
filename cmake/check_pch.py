#!/usr/bin/env python3
"""Checks a built tree's use of precompiled headers (cmake/Workdeck.cmake).

Every C++ file of the tree (or the generated file that compiles several of them) must be compiled
with one of the shared precompiled headers, and the compiler must accept that header for it: GCC
silently parses the headers again when a file's options or macros do not fit the header (only
-Winvalid-pch says so), which costs seconds per file and goes unnoticed. For each distinct set of
options, that file's command is run again with that warning made an error, on an empty file in
place of the file's own: the header is included before the first line of the file, so whether it
fits depends on the options alone, and the empty file takes a fraction of a second where the
largest files of the tree take a minute.

usage: check_pch.py BUILD_DIR
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


OWN_MACROS = ("-DWORKDECK_", "-DWD_", "-DYARD_")


def options_key(args):
    """The options of a compile command that can decide whether a precompiled header fits: not
    its file names, and of the macros only whether one of our own is there (the shared headers
    never read them)."""
    key = []
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD") or a.startswith("-I"):
            continue
        if a.startswith(OWN_MACROS):
            a = a.split("=")[0]
        key.append(a)
    return tuple(sorted(set(key)))


def main():
    build = os.path.abspath(sys.argv[1])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    missing = []
    groups = {}
    files = 0
    for e in entries:
        path = e["file"]
        # A test program's files are compiled several to a generated file (Unity/unity_N_cxx.cxx).
        if not path.endswith(".cpp") and "/Unity/unity_" not in path:
            continue
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        # The hosts that build the headers, and position-independent code (a loaded-on-demand
        # library), which cannot share them.
        if "-x" in args or "-fPIC" in args or "/pch/workdeck_pch_" in path:
            continue
        files += 1
        pch = [args[i + 1] for i, a in enumerate(args[:-1])
               if a == "-include" and args[i + 1].endswith("cmake_pch.hxx")]
        if not pch:
            missing.append(path)
            continue
        groups.setdefault(options_key(args), (e["directory"], args, path))
    for path in missing:
        print(f"no precompiled header: {path}")

    probe_dir = tempfile.TemporaryDirectory(prefix="check_pch_")
    probe = os.path.join(probe_dir.name, "empty.cpp")
    with open(probe, "w") as f:
        f.write("// Compiled only to see whether the precompiled header is taken.\n")

    def accepted(group):
        directory, args, path = group
        cmd = []
        skip = False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-MD", "-MMD"):
                continue
            cmd.append(a)
        # The file's own name is the argument of -c, or else the last one.
        at = cmd.index("-c") + 1 if "-c" in cmd[:-1] else len(cmd) - 1
        cmd[at] = probe
        cmd[1:1] = ["-fsyntax-only", "-Werror=invalid-pch"]
        run = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"precompiled header not used for {path}:\n{run.stderr.strip()[:2000]}")
        return run.returncode == 0

    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        refused = [ok for ok in pool.map(accepted, groups.values()) if not ok]
    probe_dir.cleanup()
    print(f"{files} files, {len(missing)} without a precompiled header; "
          f"{len(groups)} sets of options checked, {len(refused)} refused")
    return 1 if missing or refused or files == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
