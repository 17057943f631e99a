#!/usr/bin/env python3
"""Cost of clone() calls under allocation recording (CloneCost.java): ns per
call of a class without an override copied by invokevirtual, of an override
that copies with super.clone(), and of an array's clone(), with the agent
loaded and recording idle, and with alloceach=EACH; optionally beside a
baseline library (another build) in alternating rounds. Prints the median
of the rounds and the ratio to the idle run of the same library.

Usage: clone_cost.py JAVA LIBRARY CLASS_ARCHIVE_CLASSES [--baseline-library LIB] [--rounds N] [--each N]
"""

import argparse
import os
import re
import statistics
import subprocess
import tempfile

KINDS = ("plain", "override", "array")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("java")
    parser.add_argument("library")
    parser.add_argument("callback_classes")
    parser.add_argument("--baseline-library")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--each", type=int, default=1000)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="cvp-clone-cost-")
    javac = os.path.join(os.path.dirname(args.java), "javac")
    subprocess.run([javac, "--release", "11", "-cp", args.callback_classes, "-d", work,
                    os.path.join(here, "CloneCost.java")], check=True)
    libraries = [("this build", args.library)]
    if args.baseline_library:
        libraries.append(("baseline", args.baseline_library))
    results = {}
    for _ in range(args.rounds):
        for label, library in libraries:
            for mode, extra in (("idle", []), ("alloceach=%d" % args.each, [str(args.each)])):
                out = subprocess.run([args.java, "-agentpath:%s=quiet" % library, "-cp",
                                      work + os.pathsep + args.callback_classes, "CloneCost"] + extra,
                                     check=True, stdout=subprocess.PIPE, text=True).stdout
                values = dict(re.findall(r"(\w+)=([\d.]+)", out))
                for kind in KINDS:
                    results.setdefault((label, mode, kind), []).append(float(values[kind]))
    print("ns per call, median of %d rounds (load: %s)" % (args.rounds, open("/proc/loadavg").read().split()[0]))
    for label, _ in libraries:
        for mode in ("idle", "alloceach=%d" % args.each):
            row = []
            for kind in KINDS:
                median = statistics.median(results[(label, mode, kind)])
                idle = statistics.median(results[(label, "idle", kind)])
                row.append("%s %.1f (%.1fx)" % (kind, median, median / idle))
            print("%-10s %-14s %s" % (label, mode, "  ".join(row)))


if __name__ == "__main__":
    main()
