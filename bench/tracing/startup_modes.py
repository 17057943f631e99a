#!/usr/bin/env python3
"""Start-up-to-exit time of javac and of a Groovy script now that every
class passes through the class-load hook: no agent, the agent with default
options, with "sampling", with "tracing", and the JDK's Flight Recorder
(default settings) for comparison. Rounds run every form once, in an order
that rotates, so that drifts of a shared machine hit all forms alike. Prints
the median wall and CPU seconds of each form and its ratio to no agent
(goal for default options and sampling: within 1.3x).

Usage: startup_modes.py LIBCVPAGENT [--java JAVA] [--rounds N]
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

GROOVY_JAR = "/usr/share/java/groovy-all.jar"
SOURCES = 7


def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit("command failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd),
                                                  proc.stdout.decode("utf-8", "replace")[-2000:]))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-startup-modes-")
    try:
        sources = []
        for i in range(SOURCES):
            path = os.path.join(work, "P%d.java" % i)
            with open(path, "w") as f:
                f.write("import java.util.*;\npublic class P%d {\n  static Map<String, List<Integer>> m(int n) {\n"
                        "    Map<String, List<Integer>> r = new TreeMap<>();\n    for (int i = 0; i < n; i++)\n"
                        "      r.computeIfAbsent(\"k\" + (i %% 7), k -> new ArrayList<>()).add(i);\n    return r;\n  }\n"
                        "  public static void main(String[] a) { System.out.println(m(%d)); }\n}\n" % (i, 10 + i))
            sources.append(path)
        out = os.path.join(work, "out")
        os.makedirs(out)
        programs = {"javac": ["-m", "jdk.compiler/com.sun.tools.javac.Main", "-d", out] + sources}
        if os.path.exists(GROOVY_JAR):
            programs["groovy"] = ["-cp", GROOVY_JAR, "groovy.ui.GroovyMain", "-e",
                                  "println((1..1000).collect { it * 2 }.findAll { it % 3 == 0 }.sum())"]
        agent = "-agentpath:" + args.library
        forms = [("no agent", []),
                 ("agent, default options", [agent + "=tmpdir=" + work + ",dir=" + work]),
                 ("agent, sampling", [agent + "=sampling,tmpdir=" + work + ",dir=" + work]),
                 ("agent, tracing", [agent + "=tracing,tmpdir=" + work + ",dir=" + work]),
                 ("Flight Recorder", ["-XX:StartFlightRecording:filename=" + os.path.join(work, "r.jfr")])]
        for name, prog in programs.items():
            times = {f: [] for f, _ in forms}
            for r in range(args.rounds):
                for k in range(len(forms)):
                    label, opts = forms[(k + r) % len(forms)]
                    times[label].append(run([args.java] + opts + prog))
            base_wall = statistics.median(t[0] for t in times["no agent"])
            print("%s (%d rounds, medians):" % (name, args.rounds))
            for label, _ in forms:
                wall = statistics.median(t[0] for t in times[label])
                cpu = statistics.median(t[1] for t in times[label])
                print("  %-24s wall %6.2f s  cpu %6.2f s  wall ratio %5.2f" % (label, wall, cpu, wall / base_wall))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
