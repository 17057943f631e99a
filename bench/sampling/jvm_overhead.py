#!/usr/bin/env python3
"""Overhead of CPU sampling on a real JVM, set against the Flight Recorder.

Runs a CPU-bound Java workload of 50 threads (Workload.java) in each form:
without an agent, with this agent in "sampling" mode (20 ms), and with the
JDK's Flight Recorder sampling Java methods every 20 ms
(method-sampling-20ms.jfc); --idle-agent adds the agent loaded with sampling
off, which separates what the agent costs by being there (its JVMTI
capabilities) from what its sampling passes cost.

Only the work phase counts: the program times it itself (first thread start
to last join) and prints that wall time and the process CPU time spent in it.
Whole-process times would charge each profiler's start-up and exit, which
differ by far more than sampling costs (the Flight Recorder starts in about
half a second).

The forms run round by round, each round in a rotated order, so that the
drifts of a shared machine hit all forms alike. Printed: the median work
time of each form, the ratio of medians against no agent, the spread of the
per-round ratios, and the per-round ratio of this agent to the Flight Recorder.

Usage: jvm_overhead.py LIBCVPAGENT [--java JAVA] [--rounds N] [--threads N] [--work N] [--period MS]
                       [--idle-agent] [--other-library LIB]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("command failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-2000:]))
    values = {}
    for line in out.splitlines():
        if "=" in line and line.split("=", 1)[0] in ("work-wall-ns", "work-cpu-ns", "sampler-cpu-ns"):
            key, value = line.split("=", 1)
            values[key] = int(value)
    if "work-wall-ns" not in values:
        sys.exit("no work time printed: %s\n%s" % (" ".join(cmd), out[-2000:]))
    return values["work-wall-ns"] / 1e9, values["work-cpu-ns"] / 1e9, values.get("sampler-cpu-ns")


def spread(values):
    return "%.3f..%.3f" % (min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", type=int, default=50)
    parser.add_argument("--work", type=int, default=1200)
    parser.add_argument("--period", type=int, default=20, help="sampling period of both samplers, ms")
    parser.add_argument("--idle-agent", action="store_true", help="also run the agent with sampling off")
    parser.add_argument("--other-library", help="also run another build of the agent (say, an earlier one)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="cvp-overhead-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "Workload.java")], check=True)
        jfc = os.path.join(work, "method-sampling.jfc")
        with open(os.path.join(HERE, "method-sampling-20ms.jfc")) as src, open(jfc, "w") as dst:
            dst.write(src.read().replace("20 ms", "%d ms" % args.period))
        workload = ["-cp", work, "Workload", str(args.threads), str(args.work)]
        library = os.path.abspath(args.library)
        forms = [("no agent", [args.java] + workload)]
        if args.idle_agent:
            forms.append(("agent, sampling off", [args.java, "-agentpath:%s=quiet,tmpdir=%s" % (library, work)]
                          + workload))
        forms += [
            ("agent sampling", [args.java, "-agentpath:%s=sampling,samplingperiod=%d,quiet,tmpdir=%s"
                                % (library, args.period, work)] + workload),
            ("JFR method sampling", [args.java, "-XX:StartFlightRecording=settings=%s,filename=%s"
                                     % (jfc, os.path.join(work, "recording.jfr"))] + workload),
        ]
        if args.other_library:
            forms.append(("other agent sampling",
                          [args.java, "-agentpath:%s=sampling,samplingperiod=%d,quiet,tmpdir=%s"
                           % (os.path.abspath(args.other_library), args.period, work)] + workload))
        results = {name: [] for name, _ in forms}
        for _, cmd in forms:  # warm-up: file caches, class-data sharing
            run(cmd)
        for r in range(args.rounds):
            for i in range(len(forms)):
                name, cmd = forms[(r + i) % len(forms)]
                results[name].append(run(cmd))
            print("round %d/%d done" % (r + 1, args.rounds), file=sys.stderr)

        print("%d threads, %d ms period, %d rounds; work phase only" % (args.threads, args.period, args.rounds))
        print("%-22s %9s %9s %14s" % ("", "wall s", "cpu s", "wall spread"))
        medians = {}
        for name, _ in forms:
            walls = [r[0] for r in results[name]]
            wall = statistics.median(walls)
            cpu = statistics.median(r[1] for r in results[name])
            medians[name] = (wall, cpu)
            print("%-22s %9.3f %9.3f %14s" % (name, wall, cpu, spread(walls)))
        # The sampler thread's CPU over the passes it made, one per period of
        # the work phase (it also counts the few passes before and after).
        passes = [(r[2], r[0] / (args.period / 1000.0)) for r in results["agent sampling"] if r[2] is not None]
        if passes:
            per_pass = statistics.median(ns / n for ns, n in passes)
            print("sampler thread: %.0f us of CPU per pass (%d threads)" % (per_pass / 1000, args.threads))
        base = results["no agent"]
        base_wall, base_cpu = medians["no agent"]
        for name, _ in forms[1:]:
            wall, cpu = medians[name]
            paired = [r[0] / b[0] for r, b in zip(results[name], base)]
            print("%-22s / no agent: wall %.3f (rounds %s), cpu %.3f"
                  % (name, wall / base_wall, spread(paired), cpu / base_cpu))
        paired = [a[0] / j[0] for a, j in zip(results["agent sampling"], results["JFR method sampling"])]
        print("agent / JFR, per round: median %.3f (rounds %s)" % (statistics.median(paired), spread(paired)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
