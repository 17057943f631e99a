#!/usr/bin/env python3
"""How far the calibrated cost of a traced call, and with it the traced
totals, move between identical runs: H2Loop (point queries on an in-memory
H2 table) under "tracing,noj2ee" RUNS times in a row, each run a fresh JVM,
with this library and, when given, another one (the runs alternate, so both
see the same minutes of the machine).

Per run: the cost of one traced call the agent logged, the loop's time in
the call tree, the loop's CPU time by the thread's own clock, and the loop's
traced calls (its frames' invocation counts); and per round the loop's CPU
time without the agent, which is what the call tree would show if the
calibration took off exactly the tracing's cost. The tree's total is the
thread's CPU less the calibrated cost for each traced call made, so where
the traced calls cost most of the CPU the totals move by many times the
calibration's own movement; the last columns show that share. At the end,
per library, each figure's median and its spread (half the range, in % of
the median). Prints the load average before and after.

Usage: steady_totals.py LIBCVPAGENT READER_DIR CLASSPATH [--other-library LIB] [--runs N]
       [--queries N] [--java JAVA]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

LOOP = "H2Loop.loop(Ljava/sql/Connection;I)J"


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def log_path(text):
    match = re.search(r"Log file: (\S+\.log)", text)
    return match.group(1) if match else None


def run_loop(args, agent, cpu=None):
    cmd = ([] if cpu is None else ["taskset", "-c", cpu]) + [args.java] + agent + [
        "-cp", args.classpath, "H2Loop", str(args.queries)]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("H2Loop failed (%d):\n%s" % (proc.returncode, text[-3000:]))
    return text, int(re.search(r"loop-cpu-ns=(\d+)", text).group(1))


def one_run(args, cvpsnapshot, library, work, cpu):
    out_dir = tempfile.mkdtemp(dir=work)
    text, loop_cpu = run_loop(args, ["-agentpath:%s=tracing,noj2ee,onexit=snapshot,dir=%s" % (library, out_dir)],
                              cpu)
    cost = None
    log = log_path(text)
    if log and os.path.exists(log):
        with open(log, errors="replace") as f:
            found = re.findall(r"cost of one traced call: (-?\d+) ns", f.read())
        cost = int(found[0]) if found else None
        os.remove(log)
    snapshot = [f for f in os.listdir(out_dir) if f.endswith(".snapshot")][0]
    snap = cvpsnapshot.read_snapshot(os.path.join(out_dir, snapshot))
    main = [t for t in snap.threads() if t["name"] == "main"][0]
    times = snap.frame_times(main["indexForTFI"])
    frames = snap.tables.get(8, {})
    loops = [f for f in times if f in frames and snap.method_name(frames[f]["method"]) == LOOP]
    tree = sum(times[f][0] for f in loops)
    # Every traced call made inside the loop: the frames below it.
    kids = snap.children()
    calls, stack = 0, [k for f in loops for k in kids.get(f, [])]
    while stack:
        f = stack.pop()
        calls += times.get(f, (0, 0))[1]
        stack.extend(kids.get(f, []))
    shutil.rmtree(out_dir, ignore_errors=True)
    return cost, tree, loop_cpu, calls


def spread(values):
    mid = statistics.median(values)
    return mid, (100.0 * (max(values) - min(values)) / 2 / mid) if mid else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("reader_dir")
    ap.add_argument("classpath")
    ap.add_argument("--other-library")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--queries", type=int, default=2000)
    ap.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    ap.add_argument("--cpus", help="comma-separated CPUs the rounds run on in turn")
    args = ap.parse_args()
    cpus = args.cpus.split(",") if args.cpus else None
    sys.path.insert(0, args.reader_dir)
    import cvpsnapshot  # noqa: E402
    libraries = [("this", args.library)] + ([("other", args.other_library)] if args.other_library else [])
    results = {name: [] for name, _ in libraries}
    plain = []
    work = tempfile.mkdtemp(prefix="cvp-steady-")
    print("load before: %s" % loadavg())
    print("%-6s %4s %4s %10s %12s %12s %10s %12s" % ("lib", "run", "cpu", "cost ns", "tree ms", "thread ms",
                                                      "calls", "cost share"))
    try:
        for run in range(args.runs):
            pin = cpus[run % len(cpus)] if cpus else None
            plain.append(run_loop(args, [], pin)[1])
            print("%-6s %4d %4s %10s %12s %12.1f" % ("none", run + 1, pin or "-", "-", "-", plain[-1] / 1e6))
            for name, library in libraries:
                cost, tree, cpu, calls = one_run(args, cvpsnapshot, library, work, pin)
                results[name].append((cost, tree, cpu, calls))
                share = (cost or 0) * calls / cpu if cpu else float("nan")
                print("%-6s %4d %4s %10s %12.1f %12.1f %10d %11.0f%%" % (name, run + 1, pin or "-", cost, tree / 1e6,
                                                                         cpu / 1e6, calls, 100 * share))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("load after: %s" % loadavg())
    mid, half = spread([p / 1e6 for p in plain])
    print("without the agent: thread clock median %.1f, +-%.0f%%" % (mid, half))
    for name, rows in results.items():
        costs = [r[0] for r in rows if r[0] is not None]
        parts = []
        for label, values in (("cost", costs), ("tree", [r[1] / 1e6 for r in rows]),
                              ("thread clock", [r[2] / 1e6 for r in rows])):
            if values:
                mid, half = spread(values)
                parts.append("%s median %.1f, +-%.0f%%" % (label, mid, half))
        print("%s: %s" % (name, "; ".join(parts)))


if __name__ == "__main__":
    main()
