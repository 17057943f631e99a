#!/usr/bin/env python3
"""Memory of a long-running server's one-request virtual threads
(OneRequestThreads: TOTAL virtual threads, 256 at a time, each computing a
little and ending), with four checkpoints (TOTAL/4 apart): without an agent,
with the agent idle (its default options), under `sampling`, and under the
Flight Recorder (its "profile" settings), one after the other in the same
minutes; --also LIB adds the idle and `sampling` forms of another build.

Printed per form: the resident memory and the snapshot's size at the first
checkpoint (after warm-up) and at the last, and the last over the first; the
throughput (threads per second) and the CPU per thread of the steps after
the first (checkpoints left out), and both against the run without an agent.
The Java heap is fixed and touched up front (-Xms = -Xmx, AlwaysPreTouch):
the resident memory's growth is native memory.

Usage: one_request.py LIBCVPAGENT [--java JAVA] [--threads N] [--also LIBCVPAGENT]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HEAP = ["-Xms256m", "-Xmx256m", "-XX:+AlwaysPreTouch"]


def run(args, work, options):
    out = subprocess.run([args.java] + HEAP + options + ["-cp", work, "OneRequestThreads", str(args.threads), "4",
                                                          work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=1800).stdout.decode("utf-8", "replace")
    rows = [dict((k, v) for k, v in re.findall(r"(\w+)=(\S+)", line)) for line in out.splitlines()
            if line.startswith("threads=")]
    if len(rows) != 4:
        sys.exit("a run failed:\n%s" % out[-3000:])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--threads", type=int, default=2000000)
    parser.add_argument("--also", default="", help="another build of the agent, idle and under sampling")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-one-request-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "OneRequestThreads.java")], check=True)
        forms = [("none", []),
                 ("idle", ["-agentpath:%s=quiet,tmpdir=%s" % (os.path.abspath(args.library), work)]),
                 ("sampling", ["-agentpath:%s=sampling,quiet,tmpdir=%s" % (os.path.abspath(args.library), work)]),
                 ("Flight Recorder", ["-XX:StartFlightRecording=filename=%s,settings=profile"
                                      % os.path.join(work, "r.jfr")])]
        if args.also:
            also = os.path.abspath(args.also)
            forms += [("idle (other)", ["-agentpath:%s=quiet,tmpdir=%s" % (also, work)]),
                      ("sampling (other)", ["-agentpath:%s=sampling,quiet,tmpdir=%s" % (also, work)])]
        print("%s; %d one-request virtual threads, checkpoints every %d; load %s"
              % (args.java, args.threads, args.threads // 4, " ".join("%.1f" % x for x in os.getloadavg())))
        base = None
        for name, options in forms:
            rows = run(args, work, options)
            first, last = rows[0], rows[-1]
            wall = sum(int(r["stepWallMs"]) for r in rows[1:])
            cpu = sum(int(r["stepCpuMs"]) for r in rows[1:])
            threads = args.threads * 3 // 4
            rate = threads / (wall / 1000.0)
            cpu_us = cpu * 1000.0 / threads
            if base is None:
                base = (rate, cpu_us)
            rss = (int(first["rssKb"]), int(last["rssKb"]))
            snap = (first["snapshotBytes"], last["snapshotBytes"])
            snap_text = ("snapshot %s -> %s bytes (%.2fx)" % (snap[0], snap[1], int(snap[1]) / int(snap[0]))
                         if snap[0] != "-" else "no snapshot")
            print("%-17s RSS %d -> %d MB (%.3fx); %s; %.0f threads/s (%.2fx), CPU %.1f us/thread (%.2fx)"
                  % (name, rss[0] // 1024, rss[1] // 1024, rss[1] / rss[0], snap_text, rate, rate / base[0],
                     cpu_us, cpu_us / base[1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
