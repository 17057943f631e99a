#!/usr/bin/env python3
"""Allocation recording on a program that allocates small objects as fast as
one thread can and keeps only the last 1,000 (AllocationChurn.java): does
the process's memory stay flat, how long are the young collections' pauses,
and how many allocations does the program make, per recording setting, for
this build, a baseline build and no agent, run in turn in the same minutes.

Each run: SECONDS of the program under -Xms512m -Xmx512m -Xmn32m (G1), its
resident memory every REPORT seconds, the median pause of its young
collections (from -Xlog:gc), its allocations per second, and, from the
agent's debug=sweeps lines, the recorded objects' rows still live at the
last round it logged. "RSS growth" is the last reading against the one at
20 s (the first seconds fill the heap and the JIT's caches).

Usage: allocation_churn.py JAVA LIBRARY [--baseline NAME=LIB ...] [--each 1,10,1000]
                           [--seconds 80] [--report 10] [--rounds 1] [--no-agent] [--cpus 4-7]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

PAUSE = re.compile(r"Pause Young.* (\d+(?:\.\d+)?)ms$")
AT = re.compile(r"^at (\d+) allocs (\d+) rssMB (\d+)")
DONE = re.compile(r"^done allocs (\d+) seconds ([\d.]+)")
LIVE = re.compile(r"sweep of young allocation rows: .*?(\d+) live")


def run(args, work, label, library, each):
    gc_log = os.path.join(work, "gc-%s-%s.log" % (label.replace(" ", "_"), each))
    command = [args.java, "-Xms512m", "-Xmx512m", "-Xmn32m", "-XX:+UseG1GC", "-Xlog:gc:file=%s" % gc_log]
    if library is not None:
        command.append("-agentpath:%s=alloceach=%s,quiet,debug=sweeps,tmpdir=%s,dir=%s" % (library, each, work, work))
    command += ["-cp", work, "AllocationChurn", str(args.seconds), str(args.report)]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = proc.communicate(timeout=args.seconds * 20 + 120)
    rss = {}
    allocs = None
    seconds = None
    for line in out.splitlines():
        m = AT.match(line)
        if m:
            rss[int(m.group(1))] = int(m.group(3))
        m = DONE.match(line)
        if m:
            allocs, seconds = int(m.group(1)), float(m.group(2))
    if allocs is None:
        sys.exit("%s %s: no result:\n%s" % (label, each, out[-3000:]))
    pauses = []
    with open(gc_log) as f:
        for line in f:
            m = PAUSE.search(line.strip())
            if m:
                pauses.append(float(m.group(1)))
    live = None
    log = os.path.expanduser("~/.cvp/log/%d.log" % proc.pid)
    if library is not None and os.path.exists(log):
        with open(log, errors="replace") as f:
            found = LIVE.findall(f.read())
        if found:
            live = int(found[-1])
        os.remove(log)
    return {"rss": rss, "rate": allocs / seconds, "pause": statistics.median(pauses) if pauses else float("nan"),
            "pauses": len(pauses), "live": live}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("java")
    parser.add_argument("library")
    parser.add_argument("--baseline", action="append", default=[], help="NAME=LIBRARY of another build (repeatable)")
    parser.add_argument("--each", default="1,10,1000")
    parser.add_argument("--seconds", type=int, default=80)
    parser.add_argument("--report", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--no-agent", action="store_true", help="also run the program without the agent")
    parser.add_argument("--cpus", help="taskset CPU list for the JVMs")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="cvp-churn-")
    javac = os.path.join(os.path.dirname(args.java), "javac")
    subprocess.run([javac, "--release", "11", "-d", work, os.path.join(here, "AllocationChurn.java")], check=True)
    libraries = [("this build", args.library)]
    for baseline in args.baseline:
        name, _, library = baseline.partition("=")
        libraries.append((name, library))
    runs = [(label, lib, each) for each in args.each.split(",") for label, lib in libraries]
    if args.no_agent:
        runs.append(("no agent", None, "-"))
    print("%-12s %-6s %9s %9s %8s %8s %7s %10s  %s" % ("build", "each", "allocs/s", "pause ms", "pauses",
                                                        "growth", "live", "rss@20 MB", "RSS every %d s (MB)" % args.report))
    for r in range(args.rounds):
        for label, lib, each in (runs if r % 2 == 0 else runs[::-1]):
            res = run(args, work, label, lib, each)
            series = [res["rss"][k] for k in sorted(res["rss"])]
            at20 = res["rss"].get(20)
            last = series[-1] if series else None
            growth = "%+.1f%%" % (100.0 * (last - at20) / at20) if at20 and last else "-"
            print("%-12s %-6s %9.0f %9.1f %8d %8s %7s %10s  %s" % (
                label, each, res["rate"], res["pause"], res["pauses"], growth,
                "-" if res["live"] is None else res["live"], at20 if at20 else "-",
                " ".join(str(v) for v in series)), flush=True)


if __name__ == "__main__":
    main()
