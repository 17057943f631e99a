#!/usr/bin/env python3
"""Sampling beside collections that never stop (CollectorStall.java): many
threads that wake for a moment every 5 ms, which a pass takes one by one by
a handshake each, a thread calling System.gc() without pause, and the main
thread throwing and catching exceptions, each an event of the agent's that
takes its lock. A handshake waits while a collection runs: a pass that held
the agent's lock over its handshakes held every event up for as many
collections. Printed per build under `sampling` (and without the agent),
round by round: the exceptions thrown, as a share of those without the
agent in the same round, and the longest time between two of them.

Usage: collector_stall.py JAVA LIBRARY [--baseline NAME=LIB ...] [--threads 1000]
                          [--seconds 15] [--rounds 2] [--cpus 2-7]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

RESULT = re.compile(r"^thrown (\d+) longestGapMs (\d+)$", re.M)


def run(args, work, library):
    command = [args.java, "-Xmx256m", "-Xcheck:jni"]
    if library is not None:
        command.append("-agentpath:%s=sampling,quiet,tmpdir=%s,dir=%s" % (library, work, work))
    command += ["-cp", work, "CollectorStall", str(args.threads), str(args.seconds)]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = proc.communicate(timeout=args.seconds * 20 + 60)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    log = os.path.expanduser("~/.cvp/log/%d.log" % proc.pid)
    if os.path.exists(log):
        os.remove(log)
    result = RESULT.search(out)
    if result is None:
        return None, None, "no result: " + out[-2000:]
    return int(result.group(1)), int(result.group(2)), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("java")
    parser.add_argument("library")
    parser.add_argument("--baseline", action="append", default=[], help="NAME=LIBRARY of another build (repeatable)")
    parser.add_argument("--threads", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cpus")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="cvp-collector-stall-")
    javac = os.path.join(os.path.dirname(args.java), "javac")
    subprocess.run([javac, "-d", work, os.path.join(here, "CollectorStall.java")], check=True)
    runs = [("no agent", None), ("this build", args.library)]
    for baseline in args.baseline:
        name, _, library = baseline.partition("=")
        runs.append((name, library))
    print("%-12s %12s %10s %14s" % ("build", "exceptions", "of none", "longest gap"), flush=True)
    for _ in range(args.rounds):
        without = None
        for name, library in runs:
            thrown, gap_ms, error = run(args, work, library)
            if error is not None:
                print("%-12s %s" % (name, error), flush=True)
                continue
            if library is None:
                without = thrown
            share = "%.3f" % (thrown / without) if without else "-"
            print("%-12s %12d %10s %11d ms" % (name, thrown, share, gap_ms), flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
