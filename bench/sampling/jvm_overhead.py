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

The many-threads case: --idle 300,1000,3000 --wake-ms 0,50 runs the workload
(usually --threads 4) beside that many idle threads, parked for the whole
work phase (0) or waking every 50 ms, one case after the other, each with its
own rounds; --cpus pins every JVM with taskset. --safepoints adds, after the
rounds, one run of each agent form with -Xlog:safepoint and prints the time
the JVM spent at the agent's stack-capture safepoints per sampling period, and
how many captures listed their threads (GetThreadListStackTraces) and how many
took every thread (GetAllStackTraces).
"speed" is the work rate against no agent (no agent's time over the form's).

Usage: jvm_overhead.py LIBCVPAGENT [--java JAVA] [--rounds N] [--threads N] [--work N] [--period MS]
                       [--idle-agent] [--other-library LIB] [--idle N,...] [--wake-ms MS,...]
                       [--cpus LIST] [--safepoints]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e_support"))

import javarun  # noqa: E402


def run(cmd):
    proc = javarun.run(cmd, timeout=3600)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("command failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-2000:]))
    values = {}
    for line in out.splitlines():
        if "=" in line and line.split("=", 1)[0] in ("work-wall-ns", "work-cpu-ns", "sampler-cpu-ns"):
            key, value = line.split("=", 1)
            values[key] = int(value)
        elif line.startswith("work-uptime-ms="):
            values["uptime"] = tuple(int(v) for v in line.split("=", 1)[1].split("-"))
    if "work-wall-ns" not in values:
        sys.exit("no work time printed: %s\n%s" % (" ".join(cmd), out[-2000:]))
    return (values["work-wall-ns"] / 1e9, values["work-cpu-ns"] / 1e9, values.get("sampler-cpu-ns"),
            values.get("uptime"))


# One line of -Xlog:safepoint per operation; the agent's captures are the
# JVMTI stack operations.
SAFEPOINT = re.compile(r'^\[(\d+)ms\].*Safepoint "(GetAllStackTraces|GetThreadListStackTraces)".*?Total: (\d+) ns')


def safepoint_ms(cmd, java, log):
    """({operation: captures}, ms at their safepoints, work s) in the work phase of one run with safepoint
    logging."""
    at = cmd.index(java) + 1
    wall, _, _, (start, end) = run(cmd[:at] + ["-Xlog:safepoint=info:file=%s:uptimemillis" % log] + cmd[at:])
    counts, total = {}, 0
    with open(log) as f:
        for line in f:
            m = SAFEPOINT.search(line)
            if m and start <= int(m.group(1)) <= end:
                counts[m.group(2)] = counts.get(m.group(2), 0) + 1
                total += int(m.group(3))
    return counts, total / 1e6, wall


def spread(values):
    return "%.3f..%.3f" % (min(values), max(values))


def run_case(args, work, jfc, idle, wake):
    workload = ["-cp", work, "Workload", str(args.threads), str(args.work)]
    if idle is not None:
        workload += [str(idle), str(wake)]
    library = os.path.abspath(args.library)
    java = [args.java] if not args.cpus else ["taskset", "-c", args.cpus, args.java]
    forms = [("no agent", java + workload)]
    # The exit snapshots go to the work directory, which is removed at the end.
    if args.idle_agent:
        forms.append(("agent, sampling off",
                      java + ["-agentpath:%s=quiet,tmpdir=%s,dir=%s" % (library, work, work)] + workload))
    forms += [
        ("agent sampling", java + ["-agentpath:%s=sampling,samplingperiod=%d,quiet,tmpdir=%s,dir=%s"
                                   % (library, args.period, work, work)] + workload),
        ("JFR method sampling", java + ["-XX:StartFlightRecording=settings=%s,filename=%s"
                                        % (jfc, os.path.join(work, "recording.jfr"))] + workload),
    ]
    if args.other_library:
        forms.append(("other agent sampling",
                      java + ["-agentpath:%s=sampling,samplingperiod=%d,quiet,tmpdir=%s,dir=%s"
                              % (os.path.abspath(args.other_library), args.period, work, work)] + workload))
    results = {name: [] for name, _ in forms}
    for _, cmd in forms:  # warm-up: file caches, class-data sharing
        run(cmd)
    for r in range(args.rounds):
        for i in range(len(forms)):
            name, cmd = forms[(r + i) % len(forms)]
            results[name].append(run(cmd))
        print("round %d/%d done" % (r + 1, args.rounds), file=sys.stderr)

    idle_text = "" if idle is None else ", %d idle threads %s" % (
        idle, "parked" if wake == 0 else "waking every %d ms" % wake)
    print("%d threads%s, %d ms period, %d rounds; work phase only%s"
          % (args.threads, idle_text, args.period, args.rounds, "" if not args.cpus else ", CPUs " + args.cpus))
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
        print("sampler thread: %.0f us of CPU per pass (%d threads%s)"
              % (per_pass / 1000, args.threads, "" if idle is None else ", %d idle" % idle))
    base = results["no agent"]
    base_wall, base_cpu = medians["no agent"]
    for name, _ in forms[1:]:
        wall, cpu = medians[name]
        paired = [r[0] / b[0] for r, b in zip(results[name], base)]
        print("%-22s / no agent: wall %.3f (rounds %s), cpu %.3f, speed %.3fx"
              % (name, wall / base_wall, spread(paired), cpu / base_cpu, base_wall / wall))
    paired = [a[0] / j[0] for a, j in zip(results["agent sampling"], results["JFR method sampling"])]
    print("agent / JFR, per round: median %.3f (rounds %s)" % (statistics.median(paired), spread(paired)))
    if args.safepoints:
        for name, cmd in forms:
            if "-agentpath" not in " ".join(cmd):
                continue
            counts, ms, wall = safepoint_ms(cmd, args.java, os.path.join(work, "safepoint.log"))
            passes = wall / (args.period / 1000.0)
            print("%-22s stack captures at a safepoint: %d in %.1f s (%s), %.2f ms at the safepoint per %d ms period"
                  % (name, sum(counts.values()), wall,
                     ", ".join("%s %d" % (op, n) for op, n in sorted(counts.items())) or "none", ms / passes,
                     args.period))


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
    parser.add_argument("--idle", help="idle threads beside the workload, a comma-separated list of cases")
    parser.add_argument("--wake-ms", default="0", help="with --idle: 0 (parked) or a wake period, comma-separated")
    parser.add_argument("--cpus", help="pin every JVM to these CPUs (taskset -c)")
    parser.add_argument("--safepoints", action="store_true", help="also measure the agents' capture safepoints")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="cvp-overhead-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "Workload.java")], check=True)
        jfc = os.path.join(work, "method-sampling.jfc")
        with open(os.path.join(HERE, "method-sampling-20ms.jfc")) as src, open(jfc, "w") as dst:
            dst.write(src.read().replace("20 ms", "%d ms" % args.period))
        cases = [(None, None)]
        if args.idle:
            cases = [(int(n), int(w)) for n in args.idle.split(",") for w in args.wake_ms.split(",")]
        for idle, wake in cases:
            run_case(args, work, jfc, idle, wake)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
