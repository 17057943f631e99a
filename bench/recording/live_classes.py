#!/usr/bin/env python3
"""Many live classes beside a collection loop (the "collecting" program of
tests/recording/java/BoundedRecordingApp.java, compiled against the class
archive beside LIBRARY): CLASSES classes, each through a class loader of
its own, all kept; then a daemon thread calls System.gc() without pause
while the main thread allocates small objects for SECONDS under alloceach=
(--each, 1 by default). Printed per build (and without the agent): the
allocations the program made in its loop, as a share of those without the
agent in the same round, the longest time between two of them, and how
long the process took to end after main returned (the exit snapshot is
written meanwhile, its look for unloaded classes included, beside the
collections).

Usage: live_classes.py JAVA LIBRARY [--baseline NAME=LIB ...] [--classes 30000] [--each 1]
                       [--seconds 20] [--rounds 1] [--cpus 0-1] [--timeout 900]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

ALLOCS = re.compile(r"^allocs (\d+) classes \d+ longestGapMs (\d+)$", re.M)
DONE = re.compile(r"^done (\d+)", re.M)


def run(args, work, library):
    command = [args.java, "-Xmx1g"]
    if library is not None:
        command.append("-agentpath:%s=alloceach=%s,quiet,debug=sweeps,tmpdir=%s,dir=%s"
                       % (library, args.each, work, work))
    command += ["-cp", work, "BoundedRecordingApp", "collecting", str(args.classes), str(args.seconds)]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = proc.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        return None, None, None, "timed out after %d s" % args.timeout
    ended = time.time()
    allocs = ALLOCS.search(out)
    done = DONE.search(out)
    log = os.path.expanduser("~/.cvp/log/%d.log" % proc.pid)
    if os.path.exists(log):
        os.remove(log)
    if allocs is None or done is None:
        return None, None, None, "no result: " + out[-2000:]
    return int(allocs.group(1)), int(allocs.group(2)), ended - int(done.group(1)) / 1000.0, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("java")
    parser.add_argument("library")
    parser.add_argument("--baseline", action="append", default=[], help="NAME=LIBRARY of another build (repeatable)")
    parser.add_argument("--classes", type=int, default=30000)
    parser.add_argument("--each", default="1", help="alloceach= of the runs with the agent")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cpus")
    parser.add_argument("--timeout", type=int, default=900)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="cvp-live-classes-")
    javac = os.path.join(os.path.dirname(args.java), "javac")
    archive = os.path.join(os.path.dirname(os.path.abspath(args.library)), "classarchive", "cvp.jar")
    program = os.path.join(here, "..", "..", "tests", "recording", "java", "BoundedRecordingApp.java")
    subprocess.run([javac, "--release", "11", "-cp", archive, "-d", work, program], check=True)
    runs = [("no agent", None), ("this build", args.library)]
    for baseline in args.baseline:
        name, _, library = baseline.partition("=")
        runs.append((name, library))
    print("%-12s %12s %10s %12s %10s" % ("build", "allocations", "of none", "longest gap", "exit s"), flush=True)
    for _ in range(args.rounds):
        without = None
        for name, library in runs:
            allocs, gap_ms, exit_s, error = run(args, work, library)
            if error is not None:
                print("%-12s %s" % (name, error), flush=True)
                continue
            if library is None:
                without = allocs
            share = "%.2f" % (allocs / without) if without else "-"
            print("%-12s %12d %10s %9d ms %10.2f" % (name, allocs, share, gap_ms, exit_s), flush=True)


if __name__ == "__main__":
    sys.exit(main())
