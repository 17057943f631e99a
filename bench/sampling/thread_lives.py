#!/usr/bin/env python3
"""Short and long thread lives under sampling: the CPU the call tree holds
for each thread against the CPU the thread measured by its own clock.

ThreadLives runs, under "sampling" with a snapshot at exit, each scenario:
  short8   300 threads one after another, 8 ms of CPU each in shortWork,
           beside one thread spinning in longWork until they are done;
  short30  80 threads of 30 ms the same way;
  pair100  "alpha" 1,500 ms and "beta" 500 ms of CPU at once, sampling
           every 100 ms;
  pair500  the same, every 500 ms.
Every library given runs every scenario once per round, in rotated order,
so that all meet the same minutes of the machine. Printed per run and, per
library and scenario, as the median of the rounds: the tree's total against
the threads' own CPU; for short*, the short threads' CPU on shortWork and in
all (their own rows, merged ones and the frame of threads that ended between
samples); for pair*, each thread's share of its own CPU.

Usage: thread_lives.py LIBCVPAGENT [LIBCVPAGENT...] [--java JAVA] [--rounds N] [--only SCENARIO,...]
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
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_support"))
sys.path.insert(0, os.path.join(ROOT, "tools", "snapshot_reader"))
import cvpsnapshot  # noqa: E402
import cvpviews  # noqa: E402
import javarun  # noqa: E402

# name: (period ms or None for the default, program arguments)
SCENARIOS = {
    "short8": (None, ["short", "300", "8"]),
    "short30": (None, ["short", "80", "30"]),
    "pair100": (100, ["pair", "1500", "500"]),
    "pair500": (500, ["pair", "1500", "500"]),
}
ENDED_FRAME = cvpviews.ENDED_BETWEEN_SAMPLES_FRAME


def run(args, library, work, scenario):
    """The run's figures: {figure: share}."""
    period, program = SCENARIOS[scenario]
    snapshots = os.path.join(work, "snapshots")
    options = "sampling,%squiet,onexit=snapshot,sessionname=lives,dir=%s,tmpdir=%s" % (
        "" if period is None else "samplingperiod=%d," % period, snapshots, work)
    cmd = [args.java, "-agentpath:%s=%s" % (library, options), "-cp", work, "ThreadLives"] + program
    proc = javarun.run(cmd, timeout=600)
    out = proc.stdout.decode("utf-8", "replace")
    own = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\S+) cpuNs=(\d+)$", out, re.M)}
    files = os.listdir(snapshots) if os.path.isdir(snapshots) else []
    if proc.returncode != 0 or len(own) != 2 or len(files) != 1:
        sys.exit("the run under %s failed (%d):\n%s" % (library, proc.returncode, out[-3000:]))
    snap = cvpsnapshot.read_snapshot(os.path.join(snapshots, files[0]))
    shutil.rmtree(snapshots)
    totals = {}
    for thread in snap.threads():
        if thread["indexForTFI"]:
            tree = snap.call_tree(thread["indexForTFI"])
            totals[thread["name"]] = sum(t for d, _, _, t, _ in tree if d == 0)
    if program[0] == "pair":
        return {"total": (totals.get("alpha", 0) + totals.get("beta", 0)) / (own["alpha"] + own["beta"]),
                "alpha": totals.get("alpha", 0) / own["alpha"], "beta": totals.get("beta", 0) / own["beta"]}
    tree = snap.call_tree()
    at_short_work = sum(t for _, _, name, t, _ in tree if "ThreadLives.shortWork(" in name)
    ended = sum(t for _, _, name, t, _ in tree if ENDED_FRAME in name)
    shorts = sum(v for n, v in totals.items() if n.startswith("short-") or n == "<Oldest dead threads>")
    return {"total": (shorts + totals.get("long", 0)) / (own["shorts"] + own["long"]),
            "shortWork": at_short_work / own["shorts"], "shorts": shorts / own["shorts"],
            "ended": ended / own["shorts"], "long": totals.get("long", 0) / own["long"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("libraries", nargs="+")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default=",".join(SCENARIOS))
    args = parser.parse_args()
    libraries = [os.path.abspath(lib) for lib in args.libraries]
    scenarios = args.only.split(",")
    work = tempfile.mkdtemp(prefix="cvp-thread-lives-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "ThreadLives.java")], check=True)
        print("%s; load %s" % (args.java, " ".join("%.1f" % x for x in os.getloadavg())))
        figures = {(lib, s): [] for lib in libraries for s in scenarios}
        for r in range(args.rounds):
            for scenario in scenarios:
                order = libraries[r % len(libraries):] + libraries[:r % len(libraries)]
                for lib in order:
                    found = run(args, lib, work, scenario)
                    figures[(lib, scenario)].append(found)
                    print("round %d %s %s: %s (load %.1f)" % (
                        r + 1, scenario, lib, " ".join("%s %.0f%%" % (k, 100 * v) for k, v in found.items()),
                        os.getloadavg()[0]))
        for lib in libraries:
            for scenario in scenarios:
                runs = figures[(lib, scenario)]
                print("%s %s: median of %d rounds: %s" % (
                    lib, scenario, len(runs),
                    " ".join("%s %.0f%%" % (k, 100 * statistics.median(f[k] for f in runs)) for k in runs[0])))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
