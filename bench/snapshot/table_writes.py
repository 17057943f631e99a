#!/usr/bin/env python3
"""Table writes beside many live classes, against other builds: TableWrites.java
(compiled with tests/recording/java/BoundedRecordingApp.java, which defines the
classes, against the class archive beside LIBRARY) keeps CLASSES classes, each
in a class loader of its own, and makes WRITES writes of each kind in a row,
first with no collection asked for between them, then with System.gc() before
each. Every write asks the agent to look for unloaded classes first; where no
collection has ended since a look that asked about every class, a build may
skip that look.

The builds run one JVM each per round, in an order rotated from round to
round. Each row starts with a System.gc(), and its first write, which follows
that collection, is left out. Printed per row (kind, collections
between writes) and build: the median write in ms over every round, the
rounds' medians, the writes of the row a collection ended in (beside "none":
those a build cannot skip), and the ratio of this build's median to each
baseline's, per round and over all. The load average is printed with every
run.

Usage: table_writes.py JAVA LIBRARY [--baseline NAME=LIB ...] [--classes 30000] [--writes 20]
                       [--kinds snapshot,stream,streamNoCounts] [--rounds 2] [--cpus LIST]
                       [--vm-option=OPTION ...]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_support"))

import javarun  # noqa: E402

WRITE = re.compile(r"^write (\w+) (none|gc) (\d+) us (\d+) collections (\d+)$", re.M)
PHASES = [("none", "none asked for"), ("gc", "System.gc() before each")]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(args, work, library):
    """{(kind, phase): [(us, collections), ...]} of one JVM, its first write of each row left out."""
    command = [args.java, "-Xmx1g", "--add-opens", "java.base/sun.nio.ch=ALL-UNNAMED"] + args.vm_option
    command += ["-agentpath:%s=quiet,tmpdir=%s,dir=%s" % (os.path.abspath(library), work, work),
                "-cp", work, "TableWrites", str(args.classes), str(args.writes), work, args.kinds]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    try:
        proc = javarun.run(command, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        sys.exit("timed out after %d s: %s" % (args.timeout, " ".join(command)))
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(command), out[-3000:]))
    rows = {}
    for kind, phase, index, us, collections in WRITE.findall(out):
        if int(index) > 0:
            rows.setdefault((kind, phase), []).append((int(us), int(collections)))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("java")
    parser.add_argument("library")
    parser.add_argument("--baseline", action="append", default=[], help="NAME=LIBRARY of another build (repeatable)")
    parser.add_argument("--classes", type=int, default=30000)
    parser.add_argument("--writes", type=int, default=20, help="writes per row, the first left out")
    parser.add_argument("--kinds", default="snapshot,stream,streamNoCounts")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cpus")
    parser.add_argument("--vm-option", action="append", default=[], help="a JVM option for every run (repeatable)")
    parser.add_argument("--timeout", type=int, default=900)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-table-writes-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        archive = os.path.join(os.path.dirname(os.path.abspath(args.library)), "classarchive", "cvp.jar")
        classes = os.path.join(ROOT, "tests", "recording", "java", "BoundedRecordingApp.java")
        subprocess.run([javac, "--release", "11", "-cp", archive, "-d", work, classes,
                        os.path.join(ROOT, "bench", "snapshot", "TableWrites.java")], check=True)
        builds = [("this build", args.library)]
        for baseline in args.baseline:
            name, _, library = baseline.partition("=")
            builds.append((name, library))
        results = {name: [] for name, _ in builds}
        for r in range(args.rounds):
            for i in range(len(builds)):
                name, library = builds[(r + i) % len(builds)]
                before = load()
                results[name].append(run(args, work, library))
                print("round %d %-12s load %s -> %s" % (r + 1, name, before, load()), flush=True)
        report(args, builds, results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(args, builds, results):
    print("\n%d classes kept, %d writes a row (the first left out), %d rounds%s%s"
          % (args.classes, args.writes, args.rounds, ", CPUs " + args.cpus if args.cpus else "",
             ", " + " ".join(args.vm_option) if args.vm_option else ""))
    print("%-15s %-24s %-12s %9s %-22s %s" % ("kind", "collections", "build", "median ms", "rounds' medians",
                                              "writes after a collection"))
    for kind in args.kinds.split(","):
        for phase, text in PHASES:
            medians, overall = {}, {}
            for name, _ in builds:
                rounds = [run_rows[(kind, phase)] for run_rows in results[name]]
                every = [us for writes in rounds for us, _ in writes]
                collected = sum(1 for writes in rounds for _, c in writes if c > 0)
                medians[name] = [statistics.median(us for us, _ in writes) for writes in rounds]
                overall[name] = statistics.median(every)
                print("%-15s %-24s %-12s %9.2f %-22s %d of %d"
                      % (kind, text, name, overall[name] / 1000.0,
                         " ".join("%.2f" % (m / 1000.0) for m in medians[name]), collected, len(every)))
            this = builds[0][0]
            for name, _ in builds[1:]:
                per_round = [a / b for a, b in zip(medians[this], medians[name])]
                print("%-15s %-24s this / %-5s %9.3f rounds %s"
                      % ("", "", name, overall[this] / overall[name],
                         " ".join("%.3f" % v for v in per_round)))


if __name__ == "__main__":
    sys.exit(main())
