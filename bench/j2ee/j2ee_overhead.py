#!/usr/bin/env python3
"""Per-request overhead of J2EE recording on a Jetty servlet doing one H2 query.

Forms, each a fresh JVM running RequestBench (warm-up requests, then timed
ones from one client over keep-alive connections):
  none           no agent
  sampling-noj2  the agent with "sampling,noj2ee": J2EE methods instrumented,
                 their callbacks return at once (recording off)
  sampling-j2ee  the agent with "sampling": every request records its
                 servlet call and its JDBC calls

The forms run round by round in a rotated order, so that the drifts of a
shared machine hit all alike. Printed: the median time per request of each
form and its ratio to no agent, and the per-round spread of that ratio.

Usage: j2ee_overhead.py LIBCVPAGENT CLASSPATH [--java JAVA] [--rounds N] [--warmup N] [--requests N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

FORMS = [("none", None), ("sampling-noj2ee", "sampling,noj2ee"), ("sampling-j2ee", "sampling")]


def run_form(java, library, classpath, options, warmup, requests, work):
    cmd = [java, "-Xverify:all"]
    if options is not None:
        cmd.append("-agentpath:%s=%s,quiet,tmpdir=%s" % (library, options, work))
    cmd += ["-cp", classpath, "RequestBench", str(warmup), str(requests)]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    out = proc.stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        if line.startswith("ns/request "):
            return int(line.split()[1])
    sys.exit("RequestBench failed (%s):\n%s" % (options, out[-3000:]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("library")
    ap.add_argument("classpath")
    ap.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=3000)
    ap.add_argument("--requests", type=int, default=5000)
    args = ap.parse_args()
    times = {name: [] for name, _ in FORMS}
    with tempfile.TemporaryDirectory() as work:
        for r in range(args.rounds):
            order = FORMS[r % len(FORMS):] + FORMS[:r % len(FORMS)]
            for name, options in order:
                times[name].append(run_form(args.java, args.library, args.classpath, options, args.warmup,
                                            args.requests, work))
            print("round %d: %s" % (r + 1, ", ".join("%s %d ns" % (n, times[n][-1]) for n, _ in FORMS)))
    base = statistics.median(times["none"])
    print("%-16s %12s %8s %s" % ("form", "ns/request", "ratio", "per-round ratio range"))
    for name, _ in FORMS:
        med = statistics.median(times[name])
        ratios = [t / b for t, b in zip(times[name], times["none"])]
        print("%-16s %12d %8.3f %.3f .. %.3f" % (name, med, med / base, min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
