#!/usr/bin/env python3
"""Overhead of CPU sampling on a real JVM, set against the Flight Recorder.

Runs a CPU-bound Java workload of 50 threads (Workload.java) in three forms,
interleaved round by round so that drifts of a shared machine hit all three
alike: without an agent, with this agent in "sampling" mode (20 ms), and with
the JDK's Flight Recorder sampling Java methods every 20 ms
(method-sampling-20ms.jfc). Prints the median wall and CPU seconds of each
and the two ratios against the run without an agent.

Usage: jvm_overhead.py LIBCVPAGENT [--java JAVA] [--rounds N] [--threads N] [--work N]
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


def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("command failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-2000:]))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    sampler = [int(line.split("=", 1)[1]) for line in out.splitlines() if line.startswith("sampler-cpu-ns=")]
    return wall, cpu, (sampler[0] if sampler else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=50)
    parser.add_argument("--work", type=int, default=1200)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="cvp-overhead-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "Workload.java")], check=True)
        workload = ["-cp", work, "Workload", str(args.threads), str(args.work)]
        forms = [
            ("no agent", [args.java] + workload),
            ("agent sampling 20 ms", [args.java, "-agentpath:%s=sampling,samplingperiod=20,quiet,tmpdir=%s"
                                      % (os.path.abspath(args.library), work)] + workload),
            ("JFR method sampling 20 ms", [args.java, "-XX:StartFlightRecording=settings=%s,filename=%s"
                                           % (os.path.join(HERE, "method-sampling-20ms.jfc"),
                                              os.path.join(work, "recording.jfr"))] + workload),
        ]
        results = {name: [] for name, _ in forms}
        for _, cmd in forms:  # warm-up: file caches, class-data sharing
            run(cmd)
        for r in range(args.rounds):
            for name, cmd in forms:
                results[name].append(run(cmd))
            print("round %d/%d done" % (r + 1, args.rounds), file=sys.stderr)

        print("%-28s %10s %10s" % ("", "wall s", "cpu s"))
        medians = {}
        for name, _ in forms:
            wall = statistics.median(r[0] for r in results[name])
            cpu = statistics.median(r[1] for r in results[name])
            medians[name] = (wall, cpu)
            print("%-28s %10.2f %10.2f" % (name, wall, cpu))
        # The real pass: the sampler thread's CPU over the passes it made,
        # about one per 20 ms of the run.
        passes = [(r[2], r[0] / 0.020) for r in results["agent sampling 20 ms"] if r[2] is not None]
        if passes:
            per_pass = statistics.median(ns / n for ns, n in passes)
            print("sampler thread: %.0f us of CPU per pass (%d threads)" % (per_pass / 1000, args.threads))
        base_wall, base_cpu = medians["no agent"]
        for name, _ in forms[1:]:
            wall, cpu = medians[name]
            print("%s / no agent: wall %.3f, cpu %.3f" % (name, wall / base_wall, cpu / base_cpu))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
