#!/usr/bin/env python3
"""Cost of the sweep that gives the allocation rows of freed objects back to
the pool (SweepCost.java under alloceach=1): the program records N int[1]
and keeps them, then sleeps a window (the sampler thread idle, polling
every 100 ms); then drops half, collects and sleeps another window.
Printed per N: the sampler thread's CPU time in each window as a share of
the window, and, from the agent's debug=sweeps log lines, the rounds of the
sweep: rows looked at, CPU time per row and per round, wall time per
round. With --baseline-library the same runs with another build (one
without the sweep shows what the sampler costs by itself), in alternating
order.

Usage: sweep_cost.py JAVA LIBRARY [--baseline-library LIB] [--counts N,N] [--window S] [--rounds R]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e_support"))
import javarun  # noqa: E402

ROUND = re.compile(r"sweep of surviving allocation rows: (\d+) looked at, (\d+) freed, in (\d+) steps, (\d+) us CPU, "
                   r"(\d+) us wall")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("java")
    parser.add_argument("library")
    parser.add_argument("--baseline-library")
    parser.add_argument("--counts", default="1000000,4000000")
    parser.add_argument("--window", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="cvp-sweep-cost-")
    javac = os.path.join(os.path.dirname(args.java), "javac")
    subprocess.run([javac, "--release", "11", "-d", work, os.path.join(here, "SweepCost.java")], check=True)
    libraries = [("this build", args.library)]
    if args.baseline_library:
        libraries.append(("baseline", args.baseline_library))
    counts = [int(c) for c in args.counts.split(",")]
    results = {}
    for r in range(args.rounds):
        for label, library in (libraries if r % 2 == 0 else libraries[::-1]):
            for count in counts:
                agent = "-agentpath:%s=alloceach=1,quiet,debug=sweeps,tmpdir=%s,dir=%s" % (library, work, work)
                proc = javarun.run([args.java, "-Xmx2g", agent, "-cp", work, "SweepCost", str(count),
                                    str(args.window)], timeout=600)
                out = proc.stdout.decode("utf-8", "replace")
                values = dict(re.findall(r"(\w+)=(\d+)", out))
                if "heldCpuMs" not in values:
                    print(out[-2000:])
                    sys.exit(1)
                rounds = [tuple(int(x) for x in m) for m in ROUND.findall(proc.agent_log)]
                results.setdefault((label, count), []).append((values, rounds))
    print("load: %s; window %d s" % (open("/proc/loadavg").read().strip(), args.window))
    for label, _ in libraries:
        for count in counts:
            runs = results[(label, count)]
            held = statistics.median(int(v["heldCpuMs"]) for v, _ in runs) / (args.window * 1000.0)
            dropped = statistics.median(int(v["droppedCpuMs"]) for v, _ in runs) / (args.window * 1000.0)
            big = [rd for _, rounds in runs for rd in rounds if rd[0] >= count // 4]
            line = "%-10s N=%-9d recording %6s ms; sampler CPU: held %.2f%%, after the drop %.2f%%" % (
                label, count, statistics.median(int(v["ms"]) for v, _ in runs), 100 * held, 100 * dropped)
            if big:
                line += ("; %d rounds over >= N/4 rows: %.0f ns CPU per row, %.0f ms CPU and %.0f ms wall per "
                         "round (median), %.0f steps" % (
                             len(big), statistics.median(rd[3] * 1000.0 / rd[0] for rd in big),
                             statistics.median(rd[3] / 1000.0 for rd in big),
                             statistics.median(rd[4] / 1000.0 for rd in big),
                             statistics.median(rd[2] for rd in big)))
            print(line)


if __name__ == "__main__":
    main()
