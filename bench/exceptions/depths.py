#!/usr/bin/env python3
"""What one exception costs as the stack under its throw grows, against the
VM's own cost of the exception events at the same depth.

The program (ThrowDepths.java) throws, on its main thread, exceptions at a
stack DEPTH frames deep, each caught one frame up ("up1") or K frames up
("upK"), warm (an untimed warm-up first), for each depth in one JVM; it
prints the main thread's CPU time per exception (an agent's handlers run on
the throwing thread, so theirs is in it). Last ("depth together"), a
thread per depth throws at the same time, caught one frame up: the
threads' CPU time per exception. Forms, one JVM each, in rotated
order round by round, all pinned with taskset to the same CPUs:
%s
Printed per JDK and shape: each form's median microseconds per exception at
each depth, and its ratio to the floor's (the median of the ratios of the
two in the same round, with their lowest and highest in brackets); then
each form's lowest of the rounds and its ratio to the floor's lowest (on a
machine where other work shares the CPUs, the runs it disturbed least).

Usage: depths.py BUILD_DIR [--jdks 17,25] [--cpus CPUS] [--rounds N] [--count N] [--k K]
                 [--depths LIST] [--forms LIST] [--baseline LIBCVPAGENT]
  --count  exceptions at depth 10 (fewer deeper: COUNT * 40 / (DEPTH + 30),
           a fifth of that for the upK shape)
  --forms  names of the forms above, comma-separated (default: all)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import forms as benchforms

__doc__ = __doc__ % benchforms.LEGEND
HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(args, jdk, agent, work):
    out = benchforms.run_pinned(args.cpus, jdk, agent, ["-Xms256m", "-Xmx256m", "-cp", work, "ThrowDepths",
                                                        str(args.count), str(args.k)] + args.depths.split(","))
    found = dict(((int(d) if d.isdigit() else d, s), float(us))
                 for d, s, us in re.findall(r"depth=(\w+) shape=(\w+) us=([\d.]+)", out))
    if len(found) != 2 * len(args.depths.split(",")) + 1:
        sys.exit("no figures in:\n%s" % out[-3000:])
    return found


def report(args, jdk, forms, rounds):
    for shape in ("up1", "up%d" % args.k):
        depths = [int(d) for d in args.depths.split(",")] + (["together"] if shape == "up1" else [])
        print("\nJDK %s, caught %s, CPUs %s, medians of %d rounds (load %s); us per exception, x floor:" % (
            jdk, "one frame up" if shape == "up1" else "%d frames up" % args.k, args.cpus, args.rounds,
            benchforms.load()))
        print("  %-16s" % "form" + "".join("%26s" % ("depth %s" % d) for d in depths))
        for name, _ in forms:
            cells = []
            for d in depths:
                us, ratio, low, high = benchforms.against(rounds, name, "floor", lambda r: r[(d, shape)])
                cells.append("%26s" % ("%.2f" % us if name in ("none", "floor") else
                                       "%.2f %.2fx (%.2f-%.2f)" % (us, ratio, low, high)))
            print("  %-16s" % name + "".join(cells))
        print("  the lowest of the rounds, and its ratio to the floor's lowest:")
        for name, _ in forms:
            cells = []
            for d in depths:
                us, ratio = benchforms.lowest(rounds, name, "floor", lambda r: r[(d, shape)])
                cells.append("%26s" % ("%.2f" % us if name in ("none", "floor") else "%.2f %.2fx" % (us, ratio)))
            print("  %-16s" % name + "".join(cells))


def main():
    parser = benchforms.parser_of(__doc__, 5)
    parser.add_argument("--count", type=int, default=40000)
    parser.add_argument("--k", type=int, default=5)
    parser.add_argument("--depths", default="10,30,100,300")
    args = parser.parse_args()
    forms = benchforms.forms_of(args.build, args.baseline, args.forms)
    work = tempfile.mkdtemp(prefix="cvp-depths-")
    try:
        subprocess.run([os.path.join(benchforms.JAVAS["17"], "bin", "javac"), "-d", work,
                        os.path.join(HERE, "ThrowDepths.java")], check=True)
        print("load at start: %s" % open("/proc/loadavg").read().strip())
        for jdk in args.jdks.split(","):
            rounds = benchforms.rotated_rounds(forms, args.rounds, lambda name, agent: run_once(args, jdk, agent, work))
            report(args, jdk, forms, rounds)
        print("\nload at end: %s" % open("/proc/loadavg").read().strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
