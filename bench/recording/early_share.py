#!/usr/bin/env python3
"""The share of a program's first allocations that allocation recording
from start-up (alloceach=1) sees.

EarlyAllocations.java makes COUNT boxes, COUNT HashMap nodes and COUNT
Arrays.copyOf arrays from the first line of its main method, all inside the
JDK's earliest classes, and is done within its first 100 ms or so. Every
round runs it without the agent, with this build and (--baseline-library)
with an older build, in rotated order; printed per form are the medians of
the start-up (process start to main's first line, by the same monotonic
clock), the work's time, and the share of each kind's objects recorded
under its method on the main thread.

Usage: early_share.py LIBCVPAGENT [--java JAVA] [--rounds N] [--count N] [--baseline-library OLDLIB]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "snapshot_reader"))
import cvpsnapshot  # noqa: E402

APP = "EarlyAllocations"
# The method of each kind, the methods its objects are booked at (compiled
# code books Arrays.copyOf's copy at the caller, the interpreter inside it),
# and the kind's objects of its own besides.
KINDS = (("boxes", ("java.lang.Integer.valueOf",), 0), ("nodes", ("java.util.HashMap.newNode",), 0),
         ("copies", ("java.util.Arrays.copyOf", APP + ".copies"), 1))


def booked(path):
    """{kind: objects recorded} on the main thread."""
    snap = cvpsnapshot.read_snapshot(path)
    frames = snap.tables.get(8, {})
    links = snap.tables.get(3, {})
    main = {t["indexForTFI"] for t in snap.threads() if t["name"] == "main"}
    counts = {kind: 0 for kind, _, _ in KINDS}
    for tfi, row in snap.tables.get(11, {}).items():
        if row["stamp"] <= 0 or links[tfi]["indexForTFI"] not in main:
            continue
        names = []
        frame = links[tfi]["frame"]
        while frame > 0 and frame in frames:
            names.append(snap.method_name(frames[frame]["method"]).split("(")[0])
            frame = frames[frame]["parent"]
        for kind, leaves, _ in KINDS:
            if "%s.%s" % (APP, kind) in names and names and names[0] in leaves:
                counts[kind] += row["count"]
    return {kind: counts[kind] - own for kind, _, own in KINDS}


def run(cmd, snapshot):
    """(start-up s, work s, {kind: objects recorded} or None)."""
    if os.path.exists(snapshot):
        os.remove(snapshot)
    spawned = time.monotonic_ns()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line and not line.startswith("["))
    if proc.returncode != 0 or values.get("capture") not in ("null", "none"):
        sys.exit("run failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-3000:]))
    counts = booked(snapshot) if values["capture"] == "null" else None
    return (int(values["main-start-ns"]) - spawned) / 1e9, int(values["work-ns"]) / 1e9, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--baseline-library", help="an older build, run in the same rounds")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-early-share-")
    try:
        subprocess.run([os.path.join(os.path.dirname(args.java), "javac"), "-d", work,
                        os.path.join(HERE, APP + ".java")], check=True)
        snapshot = os.path.join(work, "early.snapshot")
        program = ["-cp", work, APP, snapshot, str(args.count)]
        forms = [("no agent", [args.java] + program)]
        libraries = [("this build", args.library)] + ([("baseline", args.baseline_library)]
                                                      if args.baseline_library else [])
        for name, library in libraries:
            forms.append(("%s alloceach=1" % name, [args.java, "-agentpath:%s=alloceach=1,quiet,tmpdir=%s"
                                                    % (os.path.abspath(library), work)] + program))
        results = {name: [] for name, _ in forms}
        load = os.getloadavg()[0]
        for r in range(args.rounds):
            for name, cmd in forms[r % len(forms):] + forms[:r % len(forms)]:
                results[name].append(run(cmd, snapshot))
        print("%s, %d rounds, COUNT %d of each kind, load %.1f -> %.1f on %d CPUs: medians of start-up (to main's "
              "first line), the work, and the share of each kind's objects recorded"
              % (args.java, args.rounds, args.count, load, os.getloadavg()[0], os.cpu_count()))
        for name, _ in forms:
            runs = results[name]
            line = "  %-24s start-up %6.0f ms  work %5.0f ms" % (
                name, 1000 * statistics.median(r[0] for r in runs), 1000 * statistics.median(r[1] for r in runs))
            if runs[0][2] is not None:
                line += "".join("  %s %5.1f %%" % (kind, statistics.median(100.0 * r[2][kind] / args.count
                                                                          for r in runs)) for kind, _, _ in KINDS)
            print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
