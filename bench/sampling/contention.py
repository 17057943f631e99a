#!/usr/bin/env python3
"""The sampled split under CPU contention: this agent's sampling against the
Flight Recorder's on the same workload and the same CPUs.

SplitWorkload runs WORKERS threads that spend three times as long in heavyA
as in heavyB (measured by their own CPU clocks), pinned with taskset to
CPUS beside LOOPS busy loops pinned to the same CPUs; --workload picks its
form: "syscalls" reads the CPU clock around every call, "pure" only around
batches of calls (see SplitWorkload.java). --cpus 7 --loops 0 is a
one-CPU machine; --workers 4 --cpus 6,7 --loops 0 more threads than CPUs. Each run starts the
workload once under the agent ("sampling" at PERIOD ms, snapshot at exit,
debug=sampling for its charged and off-CPU counts) and once under the
Flight Recorder (jdk.ExecutionSample at PERIOD ms), in alternating order,
so that both meet the same minutes of the machine.

Printed per run, pooled over the runs and as the median of the runs: the
threads' own heavyA:heavyB split, the share of the workers' CPU time that
the agent charged anywhere in their call trees, the agent's sampled split
(CPU charged below each method) with its ratio to the own split, the
samples it charged, found off a CPU and carried, the share of each worker's
captures that found it on a CPU, and the Flight Recorder's
split (execution samples with each method on the stack) with its ratio. A
ratio of 1.00x is a fair picture of where the CPU went. With --loops 0 and more CPUs than
workers (one free for the sampler), the same script shows the uncontended
split.

Usage: contention.py LIBCVPAGENT [--java JAVA] [--workers N] [--cpus LIST] [--loops N]
                     [--seconds S] [--runs N] [--period MS] [--workload syscalls|pure]
"""

import argparse
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_support"))
sys.path.insert(0, os.path.join(ROOT, "tools", "snapshot_reader"))
import cpus  # noqa: E402
import cvpsnapshot  # noqa: E402
import javarun  # noqa: E402

JFC = """<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0" label="Method sampling">
  <event name="jdk.ExecutionSample"><setting name="enabled">true</setting><setting name="period">%d ms</setting></event>
  <event name="jdk.NativeMethodSample"><setting name="enabled">false</setting></event>
</configuration>
"""


def own_split(out):
    values = dict(line.split("=", 1) for line in out.splitlines() if re.match(r"^\w+=\d+$", line))
    if "ownCpuA" not in values:
        sys.exit("the workload printed no results:\n" + out[-2000:])
    return {k: int(v) for k, v in values.items()}


def agent_run(args, placement, work):
    """(own results, sampled heavyA ns, heavyB ns, all ns, charged, off a CPU, carried)."""
    snapshots = os.path.join(work, "snapshots")
    options = ("sampling,samplingperiod=%d,debug=sampling,quiet,onexit=snapshot,sessionname=split,dir=%s,tmpdir=%s"
               % (args.period, snapshots, work))
    cmd = placement.command([args.java, "-agentpath:%s=%s" % (os.path.abspath(args.library), options), "-cp", work,
                             "SplitWorkload", str(args.workers), str(args.seconds), args.workload])
    proc = javarun.run(cmd, timeout=args.seconds + 600)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("the agent's run failed (%d):\n%s" % (proc.returncode, out[-2000:]))
    results = own_split(out)
    files = glob.glob(os.path.join(snapshots, "*.snapshot"))
    if len(files) != 1:
        sys.exit("no snapshot at exit in %s" % snapshots)
    snap = cvpsnapshot.read_snapshot(files[0])
    shutil.rmtree(snapshots)
    sampled = {"heavyA": 0, "heavyB": 0, "all": 0}
    for thread in snap.threads():
        if not thread["name"].startswith("Worker-"):
            continue
        for depth, _, name, total, _ in snap.call_tree(thread["indexForTFI"]):
            if depth == 0:
                sampled["all"] += total
            for method in ("heavyA", "heavyB"):
                if name.startswith("SplitWorkload.%s(" % method):
                    sampled[method] += total
    counts = re.findall(r'sampled thread "Worker-\d+": (\d+) charged, (\d+) off a CPU(?:, (\d+) carried)?',
                        proc.agent_log)
    charged = sum(int(c) for c, _, _ in counts)
    off_cpu = sum(int(o) for _, o, _ in counts)
    carried = sum(int(k or 0) for _, _, k in counts)
    # A worker never stops, so each capture either charged or carried its
    # interval; the ones that did not find it off a CPU found it running.
    on_cpu = [max(int(c) + int(k or 0) - int(o), 0) / max(int(c) + int(k or 0), 1) for c, o, k in counts]
    return results, sampled["heavyA"], sampled["heavyB"], sampled["all"], charged, off_cpu, carried, on_cpu


def recorder_run(args, placement, work):
    """(own results, samples with heavyA on the stack, with heavyB)."""
    jfc = os.path.join(work, "sampling.jfc")
    with open(jfc, "w") as f:
        f.write(JFC % args.period)
    jfr = os.path.join(work, "split.jfr")
    cmd = placement.command([args.java, "-XX:StartFlightRecording=filename=%s,settings=%s" % (jfr, jfc),
                             "-Xlog:jfr+startup=warning", "-cp", work, "SplitWorkload", str(args.workers),
                             str(args.seconds), args.workload])
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=args.seconds + 600)
    out = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("the Flight Recorder's run failed (%d):\n%s" % (proc.returncode, out[-2000:]))
    results = own_split(out)
    tool = os.path.join(os.path.dirname(args.java), "jfr")
    printed = subprocess.run([tool, "print", "--json", "--events", "jdk.ExecutionSample", jfr],
                             stdout=subprocess.PIPE, check=True).stdout
    os.remove(jfr)
    samples = {"heavyA": 0, "heavyB": 0}
    for event in json.loads(printed)["recording"]["events"]:
        values = event["values"]
        if not (values["sampledThread"] or {}).get("javaName", "").startswith("Worker-"):
            continue
        names = {frame["method"]["name"] for frame in values["stackTrace"]["frames"]
                 if frame["method"]["type"]["name"] == "SplitWorkload"}
        for method in samples:
            if method in names:
                samples[method] += 1
    return results, samples["heavyA"], samples["heavyB"]


def split(a, b):
    return a / b if b else float("inf")


def ratio_text(sampled_a, sampled_b, own):
    if sampled_b == 0:
        return "  --   (no heavyB sample)" if sampled_a else "  --   (no sample)"
    value = split(sampled_a, sampled_b)
    return "%5.2f  %5.2fx" % (value, value / own)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--cpus", default=cpus.two_cpus(), help="taskset CPU list (default: two usable CPUs)")
    parser.add_argument("--loops", type=int, default=4, help="busy loops on the same CPUs")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--period", type=int, default=10, help="sampling period of both, ms")
    parser.add_argument("--workload", choices=("syscalls", "pure"), default="syscalls",
                        help="syscalls: the workers read their CPU clock around every call; pure: around batches")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-contention-bench-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "SplitWorkload.java")], check=True)
        print("%d workers (%s) on CPUs %s beside %d busy loops, %d s a run, sampling every %d ms, %s; load %.1f"
              % (args.workers, args.workload, args.cpus, args.loops, args.seconds, args.period, args.java,
                 os.getloadavg()[0]))
        print("      agent's run: own A:B, CPU/worker, CPU charged, sampled A:B, x own, charged, off a CPU, carried"
              " | Flight Recorder's run: own A:B, sampled A:B, x own, samples")
        pool = {"ownA": 0, "ownB": 0, "agentA": 0, "agentB": 0, "agentAll": 0, "cpu": 0, "charged": 0, "off": 0,
                "carried": 0, "jfrA": 0, "jfrB": 0}
        per_run = {"charged_share": [], "agent": [], "jfr": []}
        for run in range(args.runs):
            placement = cpus.pinned_beside_busy_loops(args.cpus, args.loops)
            with placement:
                forms = [("agent", agent_run), ("recorder", recorder_run)]
                done = {}
                for name, form in (forms if run % 2 == 0 else forms[::-1]):
                    done[name] = form(args, placement, work)
            own, agent_a, agent_b, agent_all, charged, off, carried, on_cpu = done["agent"]
            own_j, jfr_a, jfr_b = done["recorder"]
            own_ratio = split(own["ownCpuA"], own["ownCpuB"])
            own_ratio_j = split(own_j["ownCpuA"], own_j["ownCpuB"])
            share = cpus.cpu_share(own["workerCpuNs"], own["workerWallNs"])
            charged_share = agent_all / max(own["workerCpuNs"], 1)
            per_run["charged_share"].append(charged_share)
            per_run["agent"].append(split(agent_a, agent_b) / own_ratio)
            per_run["jfr"].append(split(jfr_a, jfr_b) / own_ratio_j)
            print("run %d: %5.2f  %4.2f  %5.1f%%  %s  %5d  %5d  %5d | %5.2f  %s  %5d  (load %.1f)"
                  % (run + 1, own_ratio, share, 100 * charged_share, ratio_text(agent_a, agent_b, own_ratio), charged,
                     off, carried, own_ratio_j, ratio_text(jfr_a, jfr_b, own_ratio_j), jfr_a + jfr_b,
                     os.getloadavg()[0]))
            print("       captures that found each worker on a CPU: %s"
                  % " ".join("%.0f%%" % (100 * share) for share in on_cpu))
            for key, value in (("ownA", own["ownCpuA"] + own_j["ownCpuA"]), ("ownB", own["ownCpuB"] + own_j["ownCpuB"]),
                               ("agentA", agent_a), ("agentB", agent_b), ("agentAll", agent_all),
                               ("cpu", own["workerCpuNs"]), ("charged", charged), ("off", off), ("carried", carried),
                               ("jfrA", jfr_a), ("jfrB", jfr_b)):
                pool[key] += value
        own_ratio = split(pool["ownA"], pool["ownB"])
        print("pooled: own %.2f | agent %.1f%% of the workers' CPU charged, split %s, %d samples charged, %d found off"
              " a CPU, %d carried | Flight Recorder %s, %d samples"
              % (own_ratio, 100 * pool["agentAll"] / max(pool["cpu"], 1),
                 ratio_text(pool["agentA"], pool["agentB"], own_ratio), pool["charged"], pool["off"], pool["carried"],
                 ratio_text(pool["jfrA"], pool["jfrB"], own_ratio), pool["jfrA"] + pool["jfrB"]))
        print("median of %d runs: agent %.1f%% charged, split %.2fx own | Flight Recorder split %.2fx own"
              % (args.runs, 100 * statistics.median(per_run["charged_share"]), statistics.median(per_run["agent"]),
                 statistics.median(per_run["jfr"])))
        print("load at the end: %.1f" % os.getloadavg()[0])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
