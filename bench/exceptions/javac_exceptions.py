#!/usr/bin/env python3
"""A real program that throws a lot on deep stacks: javac compiling SOURCES
generated classes once, in a fresh JVM (cold, as a build runs it).

Each generated class holds a method whose body is one expression of calls
nested ten deep to an overloaded method with six candidates of different
arities and types, and a lambda that calls it: javac's overload resolution
and type inference throw and catch an exception for most candidates they
try, deep in its recursive attribution (about 43,000 exceptions counted for
400 classes, thrown 50 to 250 frames deep, and over 100,000 throw events,
as javac throws its shared exception objects again and again). javac runs
through javax.tools (bench/sampling/JavacLoop.java, one round) on the main
thread, whose CPU time is the figure (the agent's handlers run on the
throwing thread); the process's CPU and wall time are printed beside it.

Forms, one JVM each, in rotated order round by round, pinned with taskset:
%s
Printed: each form's median main-thread CPU time, its ratio to the floor's
(median, lowest and highest of the ratios in the same round), its lowest
over the rounds with the ratio to the floor's lowest (the runs least
disturbed by other work on the CPUs), and the process's CPU and wall time; with --top, under `sampling` (and
before-sampling), the share of the self time of all threads booked under
the agent's own frame for its event handlers, from the exit snapshot.

Usage: javac_exceptions.py BUILD_DIR [--jdks 17,25] [--cpus CPUS] [--rounds N] [--sources N]
                           [--forms LIST] [--baseline LIBCVPAGENT] [--top]
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import forms as benchforms

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sampling"))
import javac_loop  # noqa: E402

__doc__ = __doc__ % benchforms.LEGEND

CANDIDATES = """  static int m(int a) { return a; }
  static long m(long a) { return a; }
  static String m(String a) { return a; }
  static double m(double a, double b) { return a; }
  static <T> List<T> m(List<T> a) { return a; }
  static Object m(Object a, Object b, Object c) { return a; }
"""


def generate(count, directory):
    """count classes in package gen under directory; their paths."""
    os.makedirs(os.path.join(directory, "gen"))
    expression = "x"
    for level in range(10):
        expression = "m(%s)" % expression if level % 3 else "m(%s + %d)" % (expression, level)
    paths = []
    for i in range(count):
        path = os.path.join(directory, "gen", "G%d.java" % i)
        with open(path, "w") as out:
            out.write("package gen;\nimport java.util.*;\nimport java.util.function.*;\npublic class G%d {\n" % i)
            out.write(CANDIDATES)
            out.write("  static int f(int x) { return %s; }\n" % expression)
            out.write("  static Supplier<String> h(String x) { return () -> m(m(m(x)) + m(%d)); }\n}\n" % i)
        paths.append(path)
    return paths


def run_once(args, jdk, name, agent, work, argfile):
    out_dir = os.path.join(work, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    snapshots = os.path.join(work, "snapshots-" + name)
    if args.top and name in ("sampling", "before-sampling"):
        agent += ",onexit=snapshot,dir=" + snapshots
    out = benchforms.run_pinned(args.cpus, jdk, agent, ["-Xms1g", "-Xmx1g", "-cp", work, "JavacLoop", "1", out_dir,
                                                        "@" + argfile])
    found = re.search(r"round=1 wallMs=(\d+) cpuMs=(\d+) threadCpuMs=(\d+) status=0", out)
    if not found:
        sys.exit("javac failed:\n%s" % out[-3000:])
    share = None
    if os.path.isdir(snapshots):
        own = {}
        for snapshot in os.listdir(snapshots):
            javac_loop.agent_self_times(os.path.join(snapshots, snapshot), own)
        shutil.rmtree(snapshots)
        share = 100.0 * own.get(javac_loop.AGENT_FRAME, 0) / max(1, sum(v for v in own.values() if v > 0))
    wall, cpu, thread = (int(found.group(k)) / 1000.0 for k in (1, 2, 3))
    return {"thread": thread, "cpu": cpu, "wall": wall, "share": share}


def main():
    parser = benchforms.parser_of(__doc__, 3)
    parser.add_argument("--sources", type=int, default=400)
    parser.add_argument("--top", action="store_true")
    args = parser.parse_args()
    forms = benchforms.forms_of(args.build, args.baseline, args.forms)
    work = tempfile.mkdtemp(prefix="cvp-javac-exceptions-")
    try:
        argfile = os.path.join(work, "sources.txt")
        with open(argfile, "w") as out:
            out.write("\n".join(generate(args.sources, os.path.join(work, "src"))) + "\n")
        subprocess.run([os.path.join(benchforms.JAVAS["17"], "bin", "javac"), "-d", work,
                        os.path.join(HERE, "..", "sampling", "JavacLoop.java")], check=True)
        print("load at start: %s" % open("/proc/loadavg").read().strip())
        for jdk in args.jdks.split(","):
            rounds = benchforms.rotated_rounds(
                forms, args.rounds, lambda name, agent: run_once(args, jdk, name, agent, work, argfile))
            print("\nJDK %s, javac of %d generated classes, CPUs %s, medians of %d rounds (load %s):" % (
                jdk, args.sources, args.cpus, args.rounds, benchforms.load()))
            print("  %-16s %14s %24s %16s %14s %10s %s" % ("form", "main CPU s", "x floor", "lowest, x floor",
                                                          "process CPU s", "wall s", "agent frame" if args.top else ""))
            for name, _ in forms:
                thread, ratio, low, high = benchforms.against(rounds, name, "floor", lambda r: r["thread"])
                least, least_ratio = benchforms.lowest(rounds, name, "floor", lambda r: r["thread"])
                shares = [r[name]["share"] for r in rounds if r[name]["share"] is not None]
                print("  %-16s %14.2f %24s %16s %14.2f %10.2f %s" % (
                    name, thread, "%.2fx (%.2f-%.2f)" % (ratio, low, high), "%.2f %.2fx" % (least, least_ratio),
                    statistics.median(r[name]["cpu"] for r in rounds),
                    statistics.median(r[name]["wall"] for r in rounds),
                    "%.1f %%" % statistics.median(shares) if shares else ""))
        print("\nload at end: %s" % open("/proc/loadavg").read().strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
