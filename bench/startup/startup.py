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

Usage: startup.py LIBCVPAGENT [--java JAVA] [--rounds N] [--options OPTS]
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
        agent = "-agentpath:%s=%s,tmpdir=%s" % (os.path.abspath(args.library), args.options, work)
        javac_args = ["-d", os.path.join(work, "out")] + [os.path.join(sources, "Unit%d.java" % i)
                                                         for i in range(SOURCES)]
        commands = [
            ("trivial program", [args.java, "-cp", classes, "Trivial"],
             [args.java, agent, "-cp", classes, "Trivial"]),
            ("java -version", [args.java, "-version"], [args.java, agent, "-version"]),
            ("javac, %d files" % SOURCES, [os.path.join(bindir, "javac")] + javac_args,
             [os.path.join(bindir, "javac"), "-J" + agent] + javac_args),
        ]
        results = {}
        for name, plain, with_agent in commands:
            run(plain)  # warm-up: file caches, class-data sharing, the archive file
            run(with_agent)
            pairs = []
            for r in range(args.rounds):
                if r % 2 == 0:
                    a, b = run(plain), run(with_agent)
                else:
                    b, a = run(with_agent), run(plain)
                pairs.append((a, b))
            results[name] = pairs
            print("%s: %d pairs done" % (name, args.rounds), file=sys.stderr)

        print("%-18s %-9s %8s %8s %10s %8s" % ("", "", "wall s", "cpu s", "start-up s", "exit s"))
        for name, _, _ in commands:
            pairs = results[name]
            for label, index in (("no agent", 0), ("agent", 1)):
                runs = [p[index] for p in pairs]
                print("%-18s %-9s %8.3f %8.3f %10s %8s" % (
                    name, label, median(r[0] for r in runs), median(r[1] for r in runs),
                    "%.3f" % median(r[2] for r in runs) if runs[0][2] is not None else "-",
                    "%.3f" % median(r[3] for r in runs) if runs[0][3] is not None else "-"))
            wall_ratio = median(r[1][0] for r in pairs) / median(r[0][0] for r in pairs)
            cpu_ratio = median(r[1][1] for r in pairs) / median(r[0][1] for r in pairs)
            paired = median(b[0] / a[0] for a, b in pairs)
            print("%-18s agent / no agent: wall %.3f (paired %.3f), cpu %.3f" % (name, wall_ratio, paired, cpu_ratio))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
