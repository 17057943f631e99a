#!/usr/bin/env python3
"""Short and long thread lives under sampling: the CPU the call tree holds
for each thread against the CPU the thread measured by its own clock, and,
with --jfr, the Flight Recorder's samples of the same program.

ThreadLives runs, under "sampling" with a snapshot at exit, each scenario:
  short8   300 threads one after another, 8 ms of CPU each in shortWork,
           beside one thread spinning in longWork until they are done;
  short30  80 threads of 30 ms the same way;
  phases   100 threads one after another, each 30 ms of CPU in phaseA and
           then 15 ms in phaseB (true split 2.0), nothing beside them;
  pair100  "alpha" 1,500 ms and "beta" 500 ms of CPU at once, sampling
           every 100 ms;
  pair500  the same, every 500 ms.
Every library given (and the Flight Recorder with --jfr) runs every scenario
once per round, in rotated order, so that all meet the same minutes of the
machine. --cpus pins every JVM to those CPUs, --loops starts that many busy
loops on the same CPUs for each run (a loaded machine). Printed per run and,
per form and scenario, as the median of the rounds:
- the agent: the tree's total against the threads' own CPU; for short*,
  the short threads' CPU on shortWork, in all (their own rows, merged ones
  and the frame of threads that ended between samples) and in that frame
  alone; for phases, the threads' tree against their whole CPU up to
  phaseB's end, each phase's CPU in the tree against its own, their split
  (and the true one) and the ended frame against the phases' CPU; for pair*, each thread's share of its own CPU.
  With debug=sampling in --options also the log's counts of the short (or
  phase) threads' samples: charged, off a CPU, carried.
- the Flight Recorder (jdk.ExecutionSample at the same period; samples with
  the method on the stack): for short*, shortWork's samples at the CPU a
  sample of the long thread stands for (its own CPU over its samples); for
  phases and pair*, samples times the period against the own CPU, and the
  split.

Usage: thread_lives.py LIBCVPAGENT [LIBCVPAGENT...] [--java JAVA] [--rounds N] [--only SCENARIO,...]
                       [--jfr] [--cpus LIST] [--loops N] [--options TEXT]
"""

import argparse
import contextlib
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
import cvpviews  # noqa: E402
import javarun  # noqa: E402

# name: (period ms or None for the default, program arguments)
SCENARIOS = {
    "short8": (None, ["short", "300", "8"]),
    "short30": (None, ["short", "80", "30"]),
    "phases": (None, ["phases", "100", "30", "15"]),
    "pair100": (100, ["pair", "1500", "500"]),
    "pair500": (500, ["pair", "1500", "500"]),
}
ENDED_FRAME = cvpviews.ENDED_BETWEEN_SAMPLES_FRAME
DEFAULT_PERIOD_MS = 20
RECORDER = "Flight Recorder"
JFC = """<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0" label="Method sampling">
  <event name="jdk.ExecutionSample"><setting name="enabled">true</setting><setting name="period">%d ms</setting></event>
  <event name="jdk.NativeMethodSample"><setting name="enabled">false</setting></event>
</configuration>
"""
# The threads whose log counts are summed, per program.
COUNTED = {"short": "short-", "phases": "phase-", "pair": ""}


def own_clocks(proc, library):
    out = proc.stdout.decode("utf-8", "replace")
    own = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\S+) cpuNs=(\d+)$", out, re.M)}
    if proc.returncode != 0 or len(own) < 2:
        sys.exit("the run under %s failed (%d):\n%s" % (library, proc.returncode, out[-3000:]))
    return own


def log_counts(agent_log, prefix):
    """The debug=sampling counts of the threads whose names start with prefix."""
    found = re.findall(r'sampled thread "%s[^"]*": (\d+) charged, (\d+) off a CPU, (\d+) carried' % re.escape(prefix),
                       agent_log)
    return {"charged": sum(int(c) for c, _, _ in found), "offCPU": sum(int(o) for _, o, _ in found),
            "carried": sum(int(k) for _, _, k in found)}


def recorder_run(args, placement, work, scenario):
    """The Flight Recorder's figures for the run: {figure: share}."""
    period, program = SCENARIOS[scenario]
    period = period or DEFAULT_PERIOD_MS
    jfc = os.path.join(work, "sampling.jfc")
    with open(jfc, "w") as f:
        f.write(JFC % period)
    jfr = os.path.join(work, "lives.jfr")
    cmd = placement([args.java, "-XX:StartFlightRecording=filename=%s,settings=%s" % (jfr, jfc),
                     "-Xlog:jfr+startup=warning", "-cp", work, "ThreadLives"] + program)
    own = own_clocks(javarun.run(cmd, timeout=600), RECORDER)
    tool = os.path.join(os.path.dirname(args.java), "jfr")
    printed = subprocess.run([tool, "print", "--json", "--events", "jdk.ExecutionSample", jfr],
                             stdout=subprocess.PIPE, check=True).stdout
    os.remove(jfr)
    samples = {}
    for event in json.loads(printed)["recording"]["events"]:
        names = {frame["method"]["name"] for frame in event["values"]["stackTrace"]["frames"]
                 if frame["method"]["type"]["name"] == "ThreadLives"}
        for name in names:
            samples[name] = samples.get(name, 0) + 1
    if program[0] == "short":
        per_sample = own["long"] / max(samples.get("longWork", 0), 1)
        return {"shortWork": samples.get("shortWork", 0) * per_sample / own["shorts"],
                "samples": samples.get("shortWork", 0)}
    ms = period * 1e6
    if program[0] == "phases":
        a, b = samples.get("phaseA", 0), samples.get("phaseB", 0)
        return {"phaseA": a * ms / own["phaseA"], "phaseB": b * ms / own["phaseB"],
                "split": a / b if b else float("inf"), "samples": a + b}
    a, b = samples.get("alphaWork", 0), samples.get("betaWork", 0)
    return {"alpha": a * ms / own["alpha"], "beta": b * ms / own["beta"], "samples": a + b}


def run(args, placement, library, work, scenario):
    """The run's figures: {figure: share}."""
    period, program = SCENARIOS[scenario]
    snapshots = os.path.join(work, "snapshots")
    options = "sampling,%squiet,onexit=snapshot,sessionname=lives,dir=%s,tmpdir=%s%s" % (
        "" if period is None else "samplingperiod=%d," % period, snapshots, work,
        "," + args.options if args.options else "")
    cmd = placement([args.java, "-agentpath:%s=%s" % (library, options), "-cp", work, "ThreadLives"] + program)
    proc = javarun.run(cmd, timeout=600)
    own = own_clocks(proc, library)
    files = os.listdir(snapshots) if os.path.isdir(snapshots) else []
    if len(files) != 1:
        sys.exit("no snapshot at exit under %s" % library)
    counts = log_counts(proc.agent_log, COUNTED[program[0]]) if "debug=sampling" in args.options else {}
    snap = cvpsnapshot.read_snapshot(os.path.join(snapshots, files[0]))
    shutil.rmtree(snapshots)
    totals = {}
    for thread in snap.threads():
        if thread["indexForTFI"]:
            tree = snap.call_tree(thread["indexForTFI"])
            totals[thread["name"]] = sum(t for d, _, _, t, _ in tree if d == 0)
    if program[0] == "pair":
        return dict({"total": (totals.get("alpha", 0) + totals.get("beta", 0)) / (own["alpha"] + own["beta"]),
                     "alpha": totals.get("alpha", 0) / own["alpha"], "beta": totals.get("beta", 0) / own["beta"]},
                    **counts)
    tree = snap.call_tree()
    ended = sum(t for _, _, name, t, _ in tree if ENDED_FRAME in name)
    if program[0] == "phases":
        phases = {p: sum(t for _, _, name, t, _ in tree if "ThreadLives.%s(" % p in name) for p in ("phaseA", "phaseB")}
        threads = sum(v for n, v in totals.items() if n.startswith("phase-") or n == "<Oldest dead threads>")
        truth = own["phaseA"] + own["phaseB"]
        return dict({"total": threads / own["phases"], "phaseA": phases["phaseA"] / own["phaseA"],
                     "phaseB": phases["phaseB"] / own["phaseB"],
                     "split": phases["phaseA"] / phases["phaseB"] if phases["phaseB"] else float("inf"),
                     "trueSplit": own["phaseA"] / own["phaseB"], "ended": ended / truth}, **counts)
    at_short_work = sum(t for _, _, name, t, _ in tree if "ThreadLives.shortWork(" in name)
    shorts = sum(v for n, v in totals.items() if n.startswith("short-") or n == "<Oldest dead threads>")
    return dict({"total": (shorts + totals.get("long", 0)) / (own["shorts"] + own["long"]),
                 "shortWork": at_short_work / own["shorts"], "shorts": shorts / own["shorts"],
                 "ended": ended / own["shorts"], "long": totals.get("long", 0) / own["long"]}, **counts)


COUNTS = ("charged", "offCPU", "carried", "samples")


def shown(figures):
    """A run's figures as text: shares in percent, splits and counts as they are."""
    return " ".join("%s %s" % (k, ("%.2f" % v) if "plit" in k else ("%.0f" % v) if k in COUNTS
                               else ("%.0f%%" % (100 * v))) for k, v in figures.items())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("libraries", nargs="+")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default=",".join(SCENARIOS))
    parser.add_argument("--jfr", action="store_true", help="also the Flight Recorder, as one more form")
    parser.add_argument("--cpus", default="", help="taskset CPU list for every JVM (and the busy loops)")
    parser.add_argument("--loops", type=int, default=0, help="busy loops on those CPUs during each run")
    parser.add_argument("--options", default="", help="more agent options (debug=sampling: the log's counts)")
    args = parser.parse_args()
    if args.loops and not args.cpus:
        args.cpus = ",".join(str(c) for c in cpus.usable_cpus())
    libraries = [os.path.abspath(lib) for lib in args.libraries] + ([RECORDER] if args.jfr else [])
    scenarios = args.only.split(",")
    work = tempfile.mkdtemp(prefix="cvp-thread-lives-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "ThreadLives.java")], check=True)
        print("%s; CPUs %s, %d busy loops; load %s" % (args.java, args.cpus or "all", args.loops,
                                                        " ".join("%.1f" % x for x in os.getloadavg())))
        figures = {(lib, s): [] for lib in libraries for s in scenarios}
        for r in range(args.rounds):
            for scenario in scenarios:
                order = libraries[r % len(libraries):] + libraries[:r % len(libraries)]
                for lib in order:
                    placed = cpus.pinned_beside_busy_loops(args.cpus, args.loops) if args.cpus else None
                    with placed if placed is not None else contextlib.nullcontext():
                        placement = placed.command if placed is not None else list
                        if lib == RECORDER:
                            found = recorder_run(args, placement, work, scenario)
                        else:
                            found = run(args, placement, lib, work, scenario)
                    figures[(lib, scenario)].append(found)
                    print("round %d %s %s: %s (load %.1f)" % (r + 1, scenario, lib, shown(found),
                                                              os.getloadavg()[0]), flush=True)
        for lib in libraries:
            for scenario in scenarios:
                runs = figures[(lib, scenario)]
                print("%s %s: median of %d rounds: %s" % (
                    lib, scenario, len(runs), shown({k: statistics.median(f[k] for f in runs) for k in runs[0]})))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
