#!/usr/bin/env python3
"""How much of what a program allocates allocation recording sees, next to
the Flight Recorder in the same run.

Two real programs run on their main thread (AllocationShare.java) under the
agent with "alloceach=1" (every allocation seen is recorded) and the Flight
Recorder (jdk.ObjectAllocationSample, jdk.ThreadAllocationStatistics):

  javac  the JDK's compiler on the first N sources of java/util in the JDK's
         lib/src.zip (by path, without package-info.java), patched into
         java.base
  h2     an in-memory H2 database (/usr/share/java/h2.jar): ROWS inserts,
         then QUERIES lookups by key and every tenth a sum over an index

For each run it prints the bytes the main thread allocated during the
workload by the VM's count (ThreadMXBean.getThreadAllocatedBytes, before and
after; the Flight Recorder's thread statistics give the thread's whole life,
its own start-up on that thread included), the bytes the agent recorded for
that thread meanwhile and their share, and the ten methods that allocate most by the agent
(recorded bytes at the method's call-tree frames) beside the Flight
Recorder's estimate for them (its sample weights), and the reverse. Last,
per program and library, the median share over the rounds.

--baseline-library OLDLIB runs an older build in the same rounds (its share
and top methods are printed too).

Usage: allocation_share.py LIBCVPAGENT [--java JAVA] [--rounds N] [--workloads javac,h2]
                           [--sources N] [--rows N] [--queries N] [--top N] [--baseline-library OLDLIB]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "snapshot_reader"))
sys.path.insert(0, os.path.join(HERE, "..", "tracing"))
import cvpsnapshot  # noqa: E402
# The same java.util sources as the exception benchmark's javac.
from exception_events import extract_sources  # noqa: E402

H2_JAR = "/usr/share/java/h2.jar"
JFC = ('<?xml version="1.0" encoding="UTF-8"?>\n<configuration version="2.0">'
       '<event name="jdk.ObjectAllocationSample"><setting name="enabled">true</setting>'
       '<setting name="throttle">1000/s</setting><setting name="stackTrace">true</setting></event>'
       '<event name="jdk.ThreadAllocationStatistics"><setting name="enabled">true</setting>'
       '<setting name="period">1 s</setting></event></configuration>\n')
# Methods the issue that asked for this benchmark named, shown whether or
# not they are among the top ones.
WATCHED = {"h2": ["org.h2.mvstore.Page$NonLeaf.setChild"], "javac": ["java.util.HashMap.newNode"]}


def recorded(path):
    """(bytes recorded for the main thread, {method: bytes}) from a snapshot."""
    snap = cvpsnapshot.read_snapshot(path)
    frames = snap.tables.get(8, {})
    links = snap.tables.get(3, {})
    main = {t["indexForTFI"] for t in snap.threads() if t["name"] == "main"}
    total = 0
    by_method = {}
    for tfi, row in snap.tables.get(11, {}).items():
        if row["stamp"] <= 0 or links[tfi]["indexForTFI"] not in main:
            continue
        frame = frames.get(links[tfi]["frame"])
        method = snap.method_name(frame["method"]).split("(")[0] if frame else "<root>"
        total += row["bytes"]
        by_method[method] = by_method.get(method, 0) + row["bytes"]
    return total, by_method


def flight_recorder(jfr_tool, recording):
    """(the main thread's allocated bytes by the thread statistics, sum of
    its sample weights, {top-frame method: weight})."""
    def events(name, depth):
        out = subprocess.run([jfr_tool, "print", "--json", "--stack-depth", str(depth), "--events", name, recording],
                             stdout=subprocess.PIPE, check=True).stdout
        return [e["values"] for e in json.loads(out)["recording"]["events"]]

    statistics_bytes = max([e["allocated"] for e in events("jdk.ThreadAllocationStatistics", 1)
                            if (e.get("thread") or {}).get("javaName") == "main"] or [0])
    weights = {}
    total = 0
    for e in events("jdk.ObjectAllocationSample", 1):
        if (e.get("eventThread") or {}).get("javaName") != "main":
            continue
        frames = (e.get("stackTrace") or {}).get("frames") or []
        method = "<no stack>"
        if frames:
            m = frames[0]["method"]
            method = m["type"]["name"].replace("/", ".") + "." + m["name"]
        weights[method] = weights.get(method, 0) + e["weight"]
        total += e["weight"]
    return statistics_bytes, total, weights


def run_once(java, library, work, workload, program_args, tag):
    snapshot = os.path.join(work, tag + ".snapshot")
    recording = os.path.join(work, tag + ".jfr")
    for path in (snapshot, recording):
        if os.path.exists(path):
            os.remove(path)
    cmd = [java, "-Xmx2g", "-XX:StartFlightRecording=filename=%s,settings=%s" % (recording, os.path.join(work, "share.jfc")),
           "-agentpath:%s=alloceach=1,quiet,tmpdir=%s" % (os.path.abspath(library), work),
           "-cp", os.pathsep.join([work, H2_JAR]), "AllocationShare", workload, snapshot] + program_args
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line and not line.startswith("["))
    if proc.returncode != 0 or values.get("capture") != "null":
        sys.exit("run failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-3000:]))
    ours, by_method = recorded(snapshot)
    stats, weight_total, weights = flight_recorder(os.path.join(os.path.dirname(java), "jfr"), recording)
    return {"allocated": int(values["allocated-bytes"]), "jfr-statistics": stats, "recorded": ours,
            "methods": by_method, "jfr-total": weight_total, "jfr": weights}


def share(part, whole):
    return 100.0 * part / whole if whole else float("nan")


def report(workload, label, result, top):
    mb = 1 << 20
    print("%s, %s: main thread allocated %.1f MB in the workload (Flight Recorder's thread statistics, whole life: "
          "%.1f MB), recorded %.1f MB: %.1f %%" % (workload, label, result["allocated"] / mb, result["jfr-statistics"] / mb,
                       result["recorded"] / mb, share(result["recorded"], result["allocated"])))
    ours, theirs = result["methods"], result["jfr"]
    print("  %-64s %8s %8s" % ("top methods by recorded bytes", "agent", "JFR"))
    ranked = sorted(ours, key=lambda m: -ours[m])[:top]
    for method in ranked:
        print("  %-64s %7.1f%% %7.1f%%" % (method[-64:], share(ours[method], result["recorded"]),
                                           share(theirs.get(method, 0), result["jfr-total"])))
    print("  %-64s %8s %8s" % ("top methods by the Flight Recorder's sample weights", "agent", "JFR"))
    for method in sorted(theirs, key=lambda m: -theirs[m])[:top]:
        print("  %-64s %7.1f%% %7.1f%%" % (method[-64:], share(ours.get(method, 0), result["recorded"]),
                                           share(theirs[method], result["jfr-total"])))
    for method in WATCHED.get(workload, []):
        print("  watched: %-55s %7.1f%% %7.1f%%" % (method[-55:], share(ours.get(method, 0), result["recorded"]),
                                                    share(theirs.get(method, 0), result["jfr-total"])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workloads", default="javac,h2")
    parser.add_argument("--sources", type=int, default=128)
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--queries", type=int, default=10000)
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--baseline-library", help="an older build, run in the same rounds")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="cvp-allocation-share-")
    try:
        bindir = os.path.dirname(args.java)
        subprocess.run([os.path.join(bindir, "javac"), "-d", work, os.path.join(HERE, "AllocationShare.java")],
                       check=True)
        with open(os.path.join(work, "share.jfc"), "w") as f:
            f.write(JFC)
        programs = {}
        if "javac" in args.workloads.split(","):
            sources = extract_sources(os.path.dirname(bindir), args.sources, work)
            argfile = os.path.join(work, "sources.txt")
            with open(argfile, "w") as f:
                f.write("\n".join(sources) + "\n")
            programs["javac"] = ["--patch-module", "java.base=" + os.path.join(work, "patch"),
                                 "-d", os.path.join(work, "out"), "@" + argfile]
        if "h2" in args.workloads.split(","):
            programs["h2"] = [str(args.rows), str(args.queries)]
        libraries = [("this build", args.library)]
        if args.baseline_library:
            libraries.append(("baseline", args.baseline_library))
        shares = {}
        load = [os.getloadavg()[0]]
        for r in range(args.rounds):
            for workload, program_args in programs.items():
                for k in range(len(libraries)):
                    label, library = libraries[(k + r) % len(libraries)]
                    result = run_once(args.java, library, work, workload, program_args, "%s-%d" % (workload, k))
                    report(workload, "%s, round %d" % (label, r + 1), result, args.top)
                    shares.setdefault((workload, label), []).append(share(result["recorded"], result["allocated"]))
                    sys.stdout.flush()
        load.append(os.getloadavg()[0])
        print("median share of the main thread's allocated bytes recorded (%d rounds, %s, load %.1f -> %.1f on %d "
              "CPUs):" % (args.rounds, args.java, load[0], load[1], os.cpu_count()))
        for (workload, label), values in shares.items():
            print("  %-6s %-10s %5.1f %%  (rounds: %s)" % (workload, label, statistics.median(values),
                                                          ", ".join("%.1f" % v for v in values)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
