#!/usr/bin/env python3
"""Start-up-to-exit cost of the agent on a real JVM.

Three commands, each with and without the agent, in pairs whose order
alternates round by round so that drifts of a shared machine hit both alike:
a trivial program (Trivial.java), `java -version`, and javac compiling seven
small source files. For every command it prints the median wall and CPU
seconds of both forms, the ratio of the medians and the median of the paired
ratios. For the trivial program it also splits the wall time at the moments
its main method began and ended (the program prints System.nanoTime, the
harness reads the same monotonic clock): start-up, main, and exit (from the
end of main until the process is reaped).

With --baseline-library OLDLIB every agent run is paired with a run of the
older build in the same round (three forms, rotated), and it prints what the
agent's start-up costs over the older build's, in milliseconds (median of
the paired differences). --baseline-options OPTS makes that third form run
with other options (with the same library unless --baseline-library is
given): what an option costs at start-up, e.g. --options quiet,alloceach=1000
--baseline-options quiet.

Usage: startup.py LIBCVPAGENT [--java JAVA] [--rounds N] [--options OPTS] [--baseline-library OLDLIB]
                  [--baseline-options OPTS]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = 7


def run(cmd):
    """Runs cmd once; returns (wall s, cpu s, start-up s, exit s) with the
    last two None unless the command printed the trivial program's marks."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    spawned = time.monotonic_ns()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    reaped = time.monotonic_ns()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("command failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-2000:]))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    marks = dict(line.split("=", 1) for line in out.splitlines() if line.startswith("main-"))
    start_up = exit_time = None
    if "main-start-ns" in marks and "main-end-ns" in marks:
        start_up = (int(marks["main-start-ns"]) - spawned) / 1e9
        exit_time = (reaped - int(marks["main-end-ns"])) / 1e9
    return (reaped - spawned) / 1e9, cpu, start_up, exit_time


def write_sources(directory):
    """Seven small classes that use each other, for javac to compile."""
    for i in range(SOURCES):
        with open(os.path.join(directory, "Unit%d.java" % i), "w") as f:
            nxt = (i + 1) % SOURCES
            f.write("import java.util.*;\n"
                    "public class Unit%d {\n"
                    "  private final Map<String, List<Integer>> values = new HashMap<>();\n"
                    "  public int sum(String key) {\n"
                    "    int total = 0;\n"
                    "    for (int v : values.getOrDefault(key, Collections.emptyList())) total += v;\n"
                    "    return total + new Unit%d().hashCode();\n"
                    "  }\n"
                    "  public void add(String key, int v) {\n"
                    "    values.computeIfAbsent(key, k -> new ArrayList<>()).add(v);\n"
                    "  }\n"
                    "}\n" % (i, nxt))


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--options", default="quiet", help="agent options (tmpdir= is added)")
    parser.add_argument("--baseline-library", help="an older build, run as a third form in every round")
    parser.add_argument("--baseline-options", help="the third form's options (default: --options)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="cvp-startup-")
    try:
        bindir = os.path.dirname(args.java)
        classes = os.path.join(work, "classes")
        sources = os.path.join(work, "src")
        os.makedirs(sources)
        subprocess.run([os.path.join(bindir, "javac"), "-d", classes, os.path.join(HERE, "Trivial.java")],
                       check=True)
        write_sources(sources)
        javac_args = ["-d", os.path.join(work, "out")] + [os.path.join(sources, "Unit%d.java" % i)
                                                         for i in range(SOURCES)]

        def forms(library, options):
            agent = "-agentpath:%s=%s,tmpdir=%s" % (os.path.abspath(library), options, work)
            return [[args.java, agent, "-cp", classes, "Trivial"], [args.java, agent, "-version"],
                    [os.path.join(bindir, "javac"), "-J" + agent] + javac_args]

        names = ["trivial program", "java -version", "javac, %d files" % SOURCES]
        plains = [[args.java, "-cp", classes, "Trivial"], [args.java, "-version"],
                  [os.path.join(bindir, "javac")] + javac_args]
        columns = [("no agent", plains), ("agent", forms(args.library, args.options))]
        baseline = args.baseline_library or args.baseline_options
        if baseline:
            columns.append(("baseline", forms(args.baseline_library or args.library,
                                              args.baseline_options or args.options)))
        results = {}
        for c, name in enumerate(names):
            for _, cmds in columns:
                run(cmds[c])  # warm-up: file caches, class-data sharing, the archive file
            rounds = []
            for r in range(args.rounds):
                # Rotated: each form runs first, second, ... equally often.
                order = [(r + k) % len(columns) for k in range(len(columns))]
                row = [None] * len(columns)
                for k in order:
                    row[k] = run(columns[k][1][c])
                rounds.append(row)
            results[name] = rounds
            print("%s: %d rounds done" % (name, args.rounds), file=sys.stderr)

        print("%-18s %-9s %8s %8s %10s %8s" % ("", "", "wall s", "cpu s", "start-up s", "exit s"))
        for name in names:
            rounds = results[name]
            for index, (label, _) in enumerate(columns):
                runs = [row[index] for row in rounds]
                print("%-18s %-9s %8.3f %8.3f %10s %8s" % (
                    name, label, median(r[0] for r in runs), median(r[1] for r in runs),
                    "%.3f" % median(r[2] for r in runs) if runs[0][2] is not None else "-",
                    "%.3f" % median(r[3] for r in runs) if runs[0][3] is not None else "-"))
            wall_ratio = median(r[1][0] for r in rounds) / median(r[0][0] for r in rounds)
            cpu_ratio = median(r[1][1] for r in rounds) / median(r[0][1] for r in rounds)
            paired = median(row[1][0] / row[0][0] for row in rounds)
            print("%-18s agent / no agent: wall %.3f (paired %.3f), cpu %.3f" % (name, wall_ratio, paired, cpu_ratio))
            if baseline:
                print("%-18s agent - baseline: wall %+.0f ms, cpu %+.0f ms (medians of the paired differences)" % (
                    name, 1000 * median(row[1][0] - row[2][0] for row in rounds),
                    1000 * median(row[1][1] - row[2][1] for row in rounds)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
