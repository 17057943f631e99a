#!/usr/bin/env python3
"""The sampled split of work on virtual threads: this agent's sampling
against the Flight Recorder's, on the same program in the same minutes.

SplitTasks runs work that calls alpha (3 units of computation) then beta
(1 unit) on virtual threads, in two shapes:
- tasks: TASKS short tasks, one virtual thread each, at most INFLIGHT at a
  time (a thread-per-request server's shape);
- deep-D: THREADS long-lived virtual threads, each D frames deep, calling
  alpha and beta over and over for SECONDS.
Each run starts each case once under the agent ("sampling" at PERIOD ms,
snapshot at exit) and once under the Flight Recorder (jdk.ExecutionSample at
PERIOD ms), in alternating order.

Printed per case and run: for the agent, the share of the call tree's CPU
(every thread's) charged below alpha and beta together and their split, and
the three frames with the most CPU of their own; for the Flight Recorder,
the share of the execution samples with alpha or beta on the stack and
their split. Then the median of the runs, and the runs pooled (their alpha
and beta summed before the split is taken). A fair picture: alpha and beta
take nearly all of it, split 3. A run's split rests on a few hundred
samples (each of the agent's charges a whole carrier interval, the Flight
Recorder's are fewer still), so single runs spread by a fifth or more.

Usage: split.py LIBCVPAGENT [--java JAVA] [--runs N] [--period MS] [--cases tasks,deep-100,deep-150]
                [--tasks N] [--inflight N] [--unit N] [--threads N] [--seconds S]
                [--parallelism N] [--cpus LIST] [--options TEXT] [--jvm-option OPTION ...]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_support"))
sys.path.insert(0, os.path.join(ROOT, "tools", "snapshot_reader"))
import cvpsnapshot  # noqa: E402
import javarun  # noqa: E402

JFC = """<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0" label="Method sampling">
  <event name="jdk.ExecutionSample"><setting name="enabled">true</setting><setting name="period">%d ms</setting></event>
  <event name="jdk.NativeMethodSample"><setting name="enabled">false</setting></event>
</configuration>
"""
METHODS = ("alpha", "beta")


def program(args, case):
    if case == "tasks":
        return ["tasks", str(args.tasks), str(args.inflight), str(args.unit)]
    depth = int(case.split("-")[1])
    return ["deep", str(args.threads), str(depth), str(args.seconds), str(args.unit)]


def command(args, work, jvm_options, case):
    cmd = [args.java] + list(getattr(args, "jvm_option", None) or []) + jvm_options
    if args.parallelism:
        cmd.append("-Djdk.virtualThreadScheduler.parallelism=%d" % args.parallelism)
    cmd += ["-cp", work, "SplitTasks"] + program(args, case)
    return (["taskset", "-c", args.cpus] if args.cpus else []) + cmd


def checked(proc, label):
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0 or "calls=" not in out:
        sys.exit("the %s run failed (%d):\n%s" % (label, proc.returncode, out[-3000:]))
    return out


def agent_run(args, work, case):
    """(alpha ns, beta ns, call tree ns, [(self ns, method)] largest first)."""
    snapshots = os.path.join(work, "snapshots")
    options = "sampling,samplingperiod=%d,quiet,onexit=snapshot,sessionname=split,dir=%s,tmpdir=%s" % (
        args.period, snapshots, work)
    if args.options:
        options += "," + args.options
    proc = javarun.run(command(args, work, ["-agentpath:%s=%s" % (args.library, options)], case), timeout=1800)
    checked(proc, "agent's")
    files = [f for f in os.listdir(snapshots) if f.endswith(".snapshot")]
    if len(files) != 1:
        sys.exit("no snapshot at exit in %s" % snapshots)
    snap = cvpsnapshot.read_snapshot(os.path.join(snapshots, files[0]))
    shutil.rmtree(snapshots)
    times = snap.frame_times()
    frames = snap.tables.get(8, {})
    kids = snap.children()
    found = {m: 0 for m in METHODS}
    total = 0
    own = {}
    for fid, (time, _) in times.items():
        if fid == 0 or fid not in frames:
            continue
        name = snap.method_name(frames[fid]["method"]).split("(")[0]
        if frames[fid]["parent"] == 0:
            total += time
        for m in METHODS:
            if name == "SplitTasks." + m:
                found[m] += time
        self_ns = time - sum(times.get(k, (0, 0))[0] for k in kids.get(fid, []))
        own[name] = own.get(name, 0) + self_ns
    top = sorted(((ns, name) for name, ns in own.items()), reverse=True)[:3]
    return found["alpha"], found["beta"], total, top


def recorder_run(args, work, case):
    """(samples with alpha on the stack, with beta, all samples)."""
    jfc = os.path.join(work, "sampling.jfc")
    with open(jfc, "w") as f:
        f.write(JFC % args.period)
    jfr = os.path.join(work, "split.jfr")
    proc = subprocess.run(command(args, work, ["-XX:StartFlightRecording=filename=%s,settings=%s" % (jfr, jfc),
                                               "-Xlog:jfr+startup=warning"], case),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    checked(proc, "Flight Recorder's")
    tool = os.path.join(os.path.dirname(args.java), "jfr")
    printed = subprocess.run([tool, "print", "--json", "--events", "jdk.ExecutionSample", jfr],
                             stdout=subprocess.PIPE, check=True).stdout
    os.remove(jfr)
    samples = {m: 0 for m in METHODS}
    total = 0
    for event in json.loads(printed)["recording"]["events"]:
        total += 1
        names = {frame["method"]["name"] for frame in event["values"]["stackTrace"]["frames"]
                 if frame["method"]["type"]["name"] == "SplitTasks"}
        for m in METHODS:
            if m in names:
                samples[m] += 1
    return samples["alpha"], samples["beta"], total


def figures(a, b, total):
    """(share of alpha and beta together, split)"""
    return (a + b) / total if total else 0.0, a / b if b else float("inf")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--period", type=int, default=20, help="sampling period of both, ms")
    parser.add_argument("--cases", default="tasks,deep-100,deep-150")
    parser.add_argument("--tasks", type=int, default=20000)
    parser.add_argument("--inflight", type=int, default=50)
    parser.add_argument("--unit", type=int, default=50000, help="iterations of one unit of computation")
    parser.add_argument("--threads", type=int, default=4, help="virtual threads of the deep cases")
    parser.add_argument("--seconds", type=int, default=5, help="length of the deep cases")
    parser.add_argument("--parallelism", type=int, default=0, help="carrier threads (default: the JDK's)")
    parser.add_argument("--cpus", default="", help="taskset CPU list for both JVMs")
    parser.add_argument("--options", default="", help="more agent options")
    parser.add_argument("--jvm-option", action="append", default=[], help="a JVM option for both (repeatable)")
    args = parser.parse_args()
    args.library = os.path.abspath(args.library)
    cases = args.cases.split(",")
    work = tempfile.mkdtemp(prefix="cvp-vthread-split-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "SplitTasks.java")], check=True)
        print("%s; %d tasks (%d in flight), %d threads %d s deep, unit %d, every %d ms; load %s"
              % (args.java, args.tasks, args.inflight, args.threads, args.seconds, args.unit, args.period,
                 " ".join("%.1f" % x for x in os.getloadavg())))
        print("case       run | agent: alpha+beta  alpha:beta  most CPU of their own"
              " | Flight Recorder: alpha+beta  alpha:beta  samples")
        results = {case: {"agent": [], "jfr": []} for case in cases}
        pooled = {case: {"agent": [0, 0], "jfr": [0, 0]} for case in cases}
        for run in range(args.runs):
            for case in cases:
                forms = [("agent", agent_run), ("jfr", recorder_run)]
                done = {}
                for name, form in (forms if run % 2 == 0 else forms[::-1]):
                    done[name] = form(args, work, case)
                a, b, total, top = done["agent"]
                ja, jb, jtotal = done["jfr"]
                share, ratio = figures(a, b, total)
                jshare, jratio = figures(ja, jb, jtotal)
                results[case]["agent"].append((share, ratio))
                results[case]["jfr"].append((jshare, jratio))
                for form, (x, y) in (("agent", (a, b)), ("jfr", (ja, jb))):
                    pooled[case][form][0] += x
                    pooled[case][form][1] += y
                tops = ", ".join("%s %.0f%%" % (name.split(".", 1)[-1][-40:], 100.0 * ns / max(total, 1))
                                 for ns, name in top)
                print("%-10s %3d | %5.1f%% of %6.0f ms  %5.2f  %s | %5.1f%%  %5.2f  %5d  (load %.1f)"
                      % (case, run + 1, 100 * share, total / 1e6, ratio, tops, 100 * jshare, jratio, jtotal,
                         os.getloadavg()[0]))
        print("median of %d runs, and the runs pooled:" % args.runs)
        for case in cases:
            agent = results[case]["agent"]
            jfr = results[case]["jfr"]
            split = {form: figures(x, y, 1)[1] for form, (x, y) in pooled[case].items()}
            print("%-10s agent alpha+beta %5.1f%%, split %5.2f (pooled %5.2f) | Flight Recorder %5.1f%%, split %5.2f"
                  " (pooled %5.2f)"
                  % (case, 100 * statistics.median(s for s, _ in agent), statistics.median(r for _, r in agent),
                     split["agent"], 100 * statistics.median(s for s, _ in jfr), statistics.median(r for _, r in jfr),
                     split["jfr"]))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
