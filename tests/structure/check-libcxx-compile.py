#!/usr/bin/env python3
"""Compiles every source the macOS build compiles the way Apple's C++ library sees it.

Which sources: those of every target the project configures as for macOS (the
configure of check-darwin-configure.sh: the libraries with platform/mac, the
application, the tests and benchmarks that exist on macOS). How: clang with libc++
(-stdlib=libc++, syntax only, nothing linked), with the include folders and
definitions this Linux build gives the same target, and:
  - the C++ library's availability markup switched on at the macOS deployment target
    (tests/macstub/libc++/__availability; the target is read from CMakeLists.txt), so a
    library piece Apple offers only on newer systems fails here as it does on a Mac;
  - the macOS sources (platform/mac, install/mac) against the SDK stubs in
    tests/macstub, each found only through the include a Mac would need;
  - -Werror for deprecations (of the framework and the SDK stubs; libcurl marks its own only
    for GCC), which become removals or unavailable declarations on newer SDKs and JUCE 8.
The framework's headers are this machine's JUCE 7 (Linux configuration): what JUCE 8
and the real SDK declare is not seen here.

    check-libcxx-compile.py <source folder> <build folder> [<target>=<file> ...]

With <target>=<file> arguments only those files are compiled, each with the flags of
the named target (the planted faults of check-libcxx-sees-faults.sh).
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

MAC_SOURCE_FOLDERS = ("platform/mac/", "install/mac/")
AVAILABILITY_ERRORS = ["-Werror=deprecated-declarations", "-Werror=unguarded-availability",
                       "-Werror=unguarded-availability-new", "-Werror=partial-availability"]


def deployment_target(src):
    text = open(os.path.join(src, "CMakeLists.txt")).read()
    m = re.search(r'set\(CMAKE_OSX_DEPLOYMENT_TARGET\s+"(\d+)\.(\d+)(?:\.(\d+))?"', text)
    if not m:
        sys.exit("FAIL: no CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt")
    major, minor, patch = int(m.group(1)), int(m.group(2)), int(m.group(3) or 0)
    return "%d.%d" % (major, minor), major * 10000 + minor * 100 + patch


def mac_sources(src, work):
    """(target, source path relative to src) for every C++ source of a macOS target."""
    here = os.path.dirname(os.path.abspath(__file__))
    check = subprocess.run(["sh", os.path.join(here, "check-darwin-configure.sh"), src, work],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check.returncode != 0:
        print(check.stdout)
        sys.exit("FAIL: the project does not configure as for macOS; nothing compiled")
    reply = os.path.join(work, "build", ".cmake", "api", "v1", "reply")
    index = json.load(open(os.path.join(reply, sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1])))
    codemodel = next(r for r in index["reply"].values() if isinstance(r, dict) and r.get("kind") == "codemodel")
    model = json.load(open(os.path.join(reply, codemodel["jsonFile"])))
    real_src = os.path.realpath(src)
    pairs = set()
    for t in model["configurations"][0]["targets"]:
        target = json.load(open(os.path.join(reply, t["jsonFile"])))
        for s in target.get("sources", []):
            path = s["path"]
            if os.path.isabs(path):
                path = os.path.relpath(os.path.realpath(path), real_src)
            # Generated files and the stand-in framework package have no sources of ours.
            if not path.endswith(".cpp") or path.startswith("..") or path.startswith("tests/structure/darwin/"):
                continue
            pairs.add((t["name"], path))
    return sorted(pairs)


def linux_flags(build):
    """Per target: per source and any one command's arguments, as this build compiles them."""
    commands = json.load(open(os.path.join(build, "compile_commands.json")))
    by_target = {}
    for c in commands:
        args = c.get("arguments") or shlex.split(c["command"])
        output = c.get("output", "")
        if not output and "-o" in args:
            output = args[args.index("-o") + 1]
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
        if not m:
            continue
        by_target.setdefault(m.group(1), {})[os.path.realpath(c["file"])] = (args, c["directory"])
    return by_target


def compile_flags(args):
    """The include folders, definitions and language flags of a compile command."""
    kept = []
    skip_next = False
    for i, a in enumerate(args):
        if skip_next:
            skip_next = False
            continue
        if i == 0 or a.endswith("ccache") or a in ("-c",):
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if a in ("-MD", "-MMD") or a.endswith(".cpp") or a.startswith("-flto") or a.startswith("-O") or a == "-g":
            continue
        kept.append(a)
    return kept


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    src, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    only = [a.split("=", 1) for a in sys.argv[3:]]
    started = time.time()
    target_name, target_number = deployment_target(src)

    compiler = None
    for name in ("clang++", "clang++-14"):
        if subprocess.run(["sh", "-c", "command -v " + name], stdout=subprocess.DEVNULL).returncode == 0:
            compiler = name
            break
    if compiler is None:
        sys.exit("FAIL: clang++ is missing (scripts/install-deps.sh installs it with libc++)")
    probe = subprocess.run([compiler, "-x", "c++", "-std=c++17", "-stdlib=libc++", "-fsyntax-only", "-"],
                           input="#include <string>\n", text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        sys.exit("FAIL: clang++ cannot use libc++ (libc++-dev, libc++abi-dev):\n" + probe.stdout)

    flags = linux_flags(build)
    if only:
        jobs = [(target, os.path.relpath(os.path.abspath(f), src) if os.path.abspath(f).startswith(src + "/")
                 else os.path.abspath(f)) for target, f in only]
    else:
        with tempfile.TemporaryDirectory() as work:
            jobs = mac_sources(src, work)

    stub = os.path.join(src, "tests", "macstub")
    commands, missing = {}, []
    for target, path in jobs:
        full = path if os.path.isabs(path) else os.path.join(src, path)
        known = flags.get(target)
        if not known:
            missing.append("%s (%s): this build has no target %s to take flags from" % (path, target, target))
            continue
        args, directory = known.get(os.path.realpath(full)) or next(iter(known.values()))
        command = [compiler, "-stdlib=libc++", "-fsyntax-only", "-Qunused-arguments", "-Wno-unknown-warning-option",
                   "-isystem", os.path.join(stub, "libc++"), "-DFERNHALL_MACOS_TARGET=%d" % target_number]
        if path.startswith(MAC_SOURCE_FOLDERS) or "/platform/mac/" in path or "/install/mac/" in path:
            command += ["-I", stub]
        command += compile_flags(args) + AVAILABILITY_ERRORS + [full]
        # A source in several targets (the tests' shared main) is compiled once.
        commands.setdefault(full, (target, path, command, directory))

    def run(job):
        target, path, command, directory = job
        r = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return target, path, r.returncode, r.stdout

    failures = list(missing)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for target, path, code, output in pool.map(run, commands.values()):
            if code != 0:
                errors = [l for l in output.splitlines() if "error:" in l][:6]
                failures.append("%s (%s):\n    %s" % (path, target, "\n    ".join(errors or output.splitlines()[:6])))

    for f in failures:
        print("FAIL: " + f)
    print("libc++ compile: %d sources of %d macOS targets, deployment target macOS %s, %d failed, %.0f s"
          % (len(commands), len({t for t, _ in jobs}), target_name, len(failures), time.time() - started))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
