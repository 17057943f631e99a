#!/usr/bin/env python3
"""Virtual threads that block: where this agent's sampling puts their CPU,
against the Flight Recorder's samples and the threads' own timing, in the
same run.

BlockingTasks runs virtual threads that call alpha (3 units of computation),
sleep 1 ms (the thread leaves its carrier and comes back, on every round)
and call beta (1 unit), DEPTH frames deep, in two shapes:
- long: THREADS long-lived virtual threads doing ROUNDS rounds each;
- requests: REQUESTS one-round virtual threads, INFLIGHT at a time (a
  thread-per-request server's shape).
Each run starts each case once under the agent ("sampling" at PERIOD ms,
snapshot at exit) and once under the Flight Recorder (jdk.ExecutionSample at
PERIOD ms), in alternating order; --together runs the Flight Recorder in the
agent's JVM instead (one run per case, both sampling the same execution).

Printed per case and run: for the agent, the share of the call tree's CPU
(every thread's, carriers' own frames included) charged below alpha and
beta, their split against the split the threads timed themselves
(System.nanoTime around each call: 3 by construction, more or less), the
CPU charged as the own time of java.lang.VirtualThread* frames, and the
three frames with the most CPU of their own; for the Flight Recorder, the
share of its execution samples with alpha or beta on the stack and their
split. Then the medians of the runs.

--costs instead runs the requests case without an agent, under `sampling`
with each library given (the first, then --also), and under the Flight
Recorder (its default settings), in rotated order in each run, and prints the
median over the runs of each one's wall time (the requests' throughput, as
its inverse) and process CPU time per request against the run without an
agent of the same run.

Usage: blocking.py LIBCVPAGENT [--java JAVA] [--runs N] [--period MS] [--cases long,requests]
                   [--threads N] [--rounds N] [--requests N] [--inflight N] [--unit N] [--depth N]
                   [--cpus LIST] [--together] [--options TEXT] [--costs [--also LIBCVPAGENT]]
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
CLASS = "BlockingTasks"


def program(args, case):
    if case == "long":
        return ["long", str(args.threads), str(args.rounds), str(args.unit), str(args.depth)]
    return ["requests", str(args.requests), str(args.inflight), str(args.unit), str(args.depth)]


def command(args, work, jvm_options, case):
    cmd = [args.java] + jvm_options + ["-cp", work, CLASS] + program(args, case)
    return (["taskset", "-c", args.cpus] if args.cpus else []) + cmd


def own_timing(out):
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["alphaNs"]), int(values["betaNs"])


def checked(proc, label):
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0 or "betaNs=" not in out:
        sys.exit("the %s run failed (%d):\n%s" % (label, proc.returncode, out[-3000:]))
    return out


def agent_tree(path):
    """{alpha, beta, total, vthread_self, top} of a snapshot, in ns."""
    snap = cvpsnapshot.read_snapshot(path)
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
            if name == CLASS + "." + m:
                found[m] += time
        self_ns = time - sum(times.get(k, (0, 0))[0] for k in kids.get(fid, []))
        own[name] = own.get(name, 0) + self_ns
    vthread_self = sum(ns for name, ns in own.items() if name.startswith("java.lang.VirtualThread"))
    top = sorted(((ns, name) for name, ns in own.items()), reverse=True)[:3]
    return {"alpha": found["alpha"], "beta": found["beta"], "total": total, "vthread_self": vthread_self, "top": top}


def recorder_samples(args, jfr):
    tool = os.path.join(os.path.dirname(args.java), "jfr")
    printed = subprocess.run([tool, "print", "--json", "--events", "jdk.ExecutionSample", jfr],
                             stdout=subprocess.PIPE, check=True).stdout
    samples = {m: 0 for m in METHODS}
    total = 0
    for event in json.loads(printed)["recording"]["events"]:
        total += 1
        names = {frame["method"]["name"] for frame in event["values"]["stackTrace"]["frames"]
                 if frame["method"]["type"]["name"] == CLASS}
        for m in METHODS:
            if m in names:
                samples[m] += 1
    return {"alpha": samples["alpha"], "beta": samples["beta"], "total": total}


def recorder_options(args, work):
    jfc = os.path.join(work, "sampling.jfc")
    with open(jfc, "w") as f:
        f.write(JFC % args.period)
    jfr = os.path.join(work, "blocking.jfr")
    return ["-XX:StartFlightRecording=filename=%s,settings=%s" % (jfr, jfc), "-Xlog:jfr+startup=warning"], jfr


def run_case(args, work, case, agent, recorder):
    """(agent tree or None, recorder samples or None, own timing)"""
    options = []
    snapshots = os.path.join(work, "snapshots")
    if agent:
        agent_options = "sampling,samplingperiod=%d,quiet,onexit=snapshot,sessionname=blocking,dir=%s,tmpdir=%s" % (
            args.period, snapshots, work)
        if args.options:
            agent_options += "," + args.options
        options.append("-agentpath:%s=%s" % (args.library, agent_options))
    jfr = None
    if recorder:
        more, jfr = recorder_options(args, work)
        options += more
    proc = javarun.run(command(args, work, options, case), timeout=1800)
    out = checked(proc, "agent's" if agent else "Flight Recorder's")
    tree = samples = None
    if agent:
        files = [f for f in os.listdir(snapshots) if f.endswith(".snapshot")]
        if len(files) != 1:
            sys.exit("no snapshot at exit in %s" % snapshots)
        tree = agent_tree(os.path.join(snapshots, files[0]))
        shutil.rmtree(snapshots)
    if recorder:
        samples = recorder_samples(args, jfr)
        os.remove(jfr)
    return tree, samples, own_timing(out)


def costs(args, work):
    forms = [("none", [])]
    for i, library in enumerate([args.library] + args.also):
        forms.append(("sampling" if i == 0 else "sampling-%d" % i,
                      ["-agentpath:%s=sampling,samplingperiod=%d,quiet" % (library, args.period)]))
    forms.append(("Flight Recorder", ["-XX:StartFlightRecording=filename=%s" % os.path.join(work, "costs.jfr"),
                                      "-Xlog:jfr+startup=warning"]))
    ratios = {name: [] for name, _ in forms}
    for run in range(args.runs):
        shift = run % len(forms)
        measured = {}
        for name, options in forms[shift:] + forms[:shift]:
            proc = javarun.run(command(args, work, options, "requests"), timeout=1800)
            out = checked(proc, name)
            values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
            measured[name] = (int(values["wallMs"]), int(values["processCpuMs"]))
        base = measured["none"]
        line = []
        for name, _ in forms:
            wall, cpu = measured[name]
            ratios[name].append((base[0] / wall, cpu / base[1]))
            line.append("%s %d ms, CPU %d ms" % (name, wall, cpu))
        print("run %d: %s (load %.1f)" % (run + 1, "; ".join(line), os.getloadavg()[0]))
    print("median of %d runs, against no agent: throughput, CPU per request" % args.runs)
    for name, _ in forms[1:]:
        print("%-16s %5.2fx  %5.2fx" % (name, statistics.median(t for t, _ in ratios[name]),
                                        statistics.median(c for _, c in ratios[name])))


def share_and_split(found):
    a, b, total = found["alpha"], found["beta"], found["total"]
    return (a + b) / total if total else 0.0, a / b if b else float("inf")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--period", type=int, default=20, help="sampling period of both, ms")
    parser.add_argument("--cases", default="long,requests")
    parser.add_argument("--threads", type=int, default=8, help="long-lived virtual threads")
    parser.add_argument("--rounds", type=int, default=2000, help="rounds of each long-lived thread")
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--inflight", type=int, default=48)
    parser.add_argument("--unit", type=int, default=50000, help="iterations of one unit of computation")
    parser.add_argument("--depth", type=int, default=12, help="frames of the chain under alpha and beta")
    parser.add_argument("--cpus", default="", help="taskset CPU list for the JVMs")
    parser.add_argument("--together", action="store_true", help="the Flight Recorder in the agent's JVM")
    parser.add_argument("--options", default="", help="more agent options")
    parser.add_argument("--costs", action="store_true", help="time and CPU against no agent instead")
    parser.add_argument("--also", action="append", default=[], help="another library for --costs")
    args = parser.parse_args()
    args.library = os.path.abspath(args.library)
    args.also = [os.path.abspath(library) for library in args.also]
    cases = args.cases.split(",")
    work = tempfile.mkdtemp(prefix="cvp-vthread-blocking-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "BlockingTasks.java")], check=True)
        if args.costs:
            print("%s; %d requests (%d in flight), unit %d, %d deep%s; load %s"
                  % (args.java, args.requests, args.inflight, args.unit, args.depth,
                     ", CPUs " + args.cpus if args.cpus else "", " ".join("%.1f" % x for x in os.getloadavg())))
            costs(args, work)
            return
        print("%s; long: %d threads x %d rounds; requests: %d (%d in flight); unit %d, %d deep, every %d ms%s%s;"
              " load %s" % (args.java, args.threads, args.rounds, args.requests, args.inflight, args.unit, args.depth,
                            args.period, ", CPUs " + args.cpus if args.cpus else "",
                            ", the Flight Recorder in the same JVM" if args.together else "",
                            " ".join("%.1f" % x for x in os.getloadavg())))
        print("case     run | agent: alpha+beta  alpha:beta (own)  VirtualThread* self  most CPU of their own"
              " | Flight Recorder: alpha+beta  alpha:beta  samples")
        results = {case: [] for case in cases}
        for run in range(args.runs):
            for case in cases:
                if args.together:
                    tree, samples, own = run_case(args, work, case, True, True)
                else:
                    forms = [(True, False), (False, True)]
                    done = {}
                    for agent, recorder in (forms if run % 2 == 0 else forms[::-1]):
                        done[agent] = run_case(args, work, case, agent, recorder)
                    tree, _, own = done[True]
                    samples = done[False][1]
                share, ratio = share_and_split(tree)
                jshare, jratio = share_and_split(samples)
                own_ratio = own[0] / own[1] if own[1] else float("inf")
                vself = tree["vthread_self"] / tree["total"] if tree["total"] else 0.0
                results[case].append((share, ratio / own_ratio, vself, jshare, jratio / own_ratio))
                tops = ", ".join("%s %.0f%%" % (name.split(".", 1)[-1][-34:], 100.0 * ns / max(tree["total"], 1))
                                 for ns, name in tree["top"])
                print("%-8s %3d | %5.1f%% of %6.0f ms  %5.2f (%4.2f)  %5.1f%%  %s | %5.1f%%  %5.2f  %5d  (load %.1f)"
                      % (case, run + 1, 100 * share, tree["total"] / 1e6, ratio, own_ratio, 100 * vself, tops,
                         100 * jshare, jratio, samples["total"], os.getloadavg()[0]))
        print("median of %d runs (split: the sampled alpha:beta over the threads' own, 1.00 exact):" % args.runs)
        for case in cases:
            rows = results[case]
            med = [statistics.median(r[i] for r in rows) for i in range(5)]
            print("%-8s agent alpha+beta %5.1f%%, split %4.2f of own, VirtualThread* self %4.1f%% | Flight Recorder"
                  " alpha+beta %5.1f%%, split %4.2f of own" % (case, 100 * med[0], med[1], 100 * med[2], 100 * med[3],
                                                                med[4]))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
