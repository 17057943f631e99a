#!/usr/bin/env python3
"""Short threads' CPU under sampling: what the snapshot's thread table holds
for each thread against the CPU time the thread measured by its own clock.

H2Lookups runs THREADS short threads of point queries on an in-memory H2
table (each ends after QUERIES queries) under "sampling" (with J2EE call
recording, as by default: two agent calls per query), snapshot at exit.
Every library given runs once per round, in rotated order, so that all meet
the same minutes of the machine. Printed per run: each lookup thread's
charged CPU as a share of its own, and main's; then per library the median
over the runs of the lookup threads' smallest share and of their total.

Usage: thread_totals.py LIBCVPAGENT [LIBCVPAGENT...] [--java JAVA] [--threads N] [--queries N]
                        [--rounds N] [--period MS] [--h2 JAR]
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
import javarun  # noqa: E402


def run(args, library, work):
    """{thread name: (charged ns, own ns)} of the lookup threads and main."""
    snapshots = os.path.join(work, "snapshots")
    options = "sampling,samplingperiod=%d,quiet,onexit=snapshot,sessionname=totals,dir=%s,tmpdir=%s" % (
        args.period, snapshots, work)
    cmd = [args.java, "-agentpath:%s=%s" % (library, options), "-cp", args.h2 + os.pathsep + work, "H2Lookups",
           str(args.threads), str(args.queries)]
    proc = javarun.run(cmd, timeout=600)
    out = proc.stdout.decode("utf-8", "replace")
    own = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\S+) cpuNs=(\d+)$", out, re.M)}
    files = [f for f in os.listdir(snapshots)] if os.path.isdir(snapshots) else []
    if proc.returncode != 0 or len(own) != args.threads + 1 or len(files) != 1:
        sys.exit("the run under %s failed (%d):\n%s" % (library, proc.returncode, out[-3000:]))
    snap = cvpsnapshot.read_snapshot(os.path.join(snapshots, files[0]))
    shutil.rmtree(snapshots)
    frames = snap.tables.get(8, {})
    found = {}
    for thread in snap.threads():
        if thread["name"] in own:
            times = snap.frame_times(thread["indexForTFI"])
            charged = sum(t for f, (t, _) in times.items() if f in frames and frames[f]["parent"] == 0)
            found[thread["name"]] = (charged, own[thread["name"]])
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("libraries", nargs="+")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--queries", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--period", type=int, default=20, help="sampling period, ms")
    parser.add_argument("--h2", default="/usr/share/java/h2.jar")
    args = parser.parse_args()
    libraries = [os.path.abspath(lib) for lib in args.libraries]
    work = tempfile.mkdtemp(prefix="cvp-thread-totals-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-cp", args.h2, "-d", work, os.path.join(HERE, "H2Lookups.java")], check=True)
        print("%s; %d lookup threads of %d queries, every %d ms; load %s"
              % (args.java, args.threads, args.queries, args.period, " ".join("%.1f" % x for x in os.getloadavg())))
        shares = {lib: {"smallest": [], "total": []} for lib in libraries}
        for r in range(args.rounds):
            order = libraries[r % len(libraries):] + libraries[:r % len(libraries)]
            for lib in order:
                found = run(args, lib, work)
                lookups = [v for n, v in sorted(found.items()) if n.startswith("lookup-")]
                shares[lib]["smallest"].append(min(c / o for c, o in lookups))
                shares[lib]["total"].append(sum(c for c, _ in lookups) / sum(o for _, o in lookups))
                print("round %d %s: %s; main %.0f%% (load %.1f)"
                      % (r + 1, lib, " ".join("%.0f/%.0f ms" % (c / 1e6, o / 1e6) for c, o in lookups),
                         100.0 * found["main"][0] / found["main"][1], os.getloadavg()[0]))
        for lib in libraries:
            print("%s: median of %d rounds: the lookup threads' smallest share %.0f%%, all of them %.0f%%"
                  % (lib, args.rounds, 100 * statistics.median(shares[lib]["smallest"]),
                     100 * statistics.median(shares[lib]["total"])))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
