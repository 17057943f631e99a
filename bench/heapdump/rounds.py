#!/usr/bin/env python3
"""A memory snapshot's time against its floor and against the JVM's own dump.

For every JDK and heap size, ROUNDS rounds of three JVMs, each building the
same heap (HeapDumpBench.java: COUNT nodes with eleven primitive fields and
three references, SerialGC) and taking one snapshot of it:

  agent  Core.captureMemorySnapshot of the agent under test
  floor  the reference agent (HeapFloorAgent.cpp): one IterateThroughHeap
         that tags every object and takes its primitive values, one
         FollowReferences, records through a 1 MiB buffer
  hprof  the JVM's own heap dump (HotSpotDiagnosticMXBean.dumpHeap)

The three kinds run in a rotated order (round r starts with kind r mod 3),
so that a change of the machine's load in the middle of a round falls on
every kind alike. Printed per JDK and size: the median wall time of each
kind, the agent's ratios to the floor and to the JVM's dump, the median CPU
time, the median peak resident memory (the kernel's maximum for each JVM),
the agent's time between its progress points (log of debug=progress), and
the load average before and after.

Usage: rounds.py AGENT_LIB FLOOR_LIB CLASSES OUT_DIR --java J[,J...]
                 --objects N[,N...] [--rounds R]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

KINDS = ["agent", "floor", "hprof"]

# The agent's progress points between which its time is shown
# (snapshot/HeapDump.cpp reports them; README.md says what each span holds).
POINTS = [5, 7, 10, 20, 25, 30, 40, 45, 50, 65, 90, 99]


def load():
    return open("/proc/loadavg").read().split()[0]


def run(cmd):
    """(fields of the program's line, peak resident bytes) of one JVM."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = proc.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(proc.pid, 0)
    line = next((l for l in text.splitlines() if l.startswith("ms=")), None)
    if status != 0 or line is None:
        sys.exit("failed (status %d): %s\n%s" % (status, " ".join(cmd), text[-3000:]))
    fields = dict(item.split("=", 1) for item in line.split())
    if fields["result"] != "null":
        sys.exit("snapshot failed: " + line)
    floor = re.search(r"floor: tagging walk (\d+) ms, references (\d+) ms", text)
    if floor:
        fields["floorTagging"], fields["floorReferences"] = floor.group(1), floor.group(2)
    return fields, usage.ru_maxrss * 1024


def progress_times(log_dir, pid):
    """{percent: seconds of uptime} from the agent's log, which is removed."""
    path = os.path.join(log_dir, "%s.log" % pid)
    times = {}
    try:
        for line in open(path, encoding="utf-8", errors="replace"):
            m = re.search(r"\[([0-9.]+)\]: snapshot progress: (\d+)", line)
            if m:
                times[int(m.group(2))] = float(m.group(1))
        os.remove(path)
    except OSError:
        pass
    return times


def spans(times, total_ms):
    """Milliseconds between consecutive POINTS that the log holds, and the
    rest of the capture (before the first point and after the last)."""
    reached = [p for p in POINTS if p in times]
    out = {}
    for a, b in zip(reached, reached[1:]):
        out["%d-%d" % (a, b)] = (times[b] - times[a]) * 1000
    if reached:
        out["rest"] = total_ms - (times[reached[-1]] - times[reached[0]]) * 1000
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent")
    parser.add_argument("floor")
    parser.add_argument("classes")
    parser.add_argument("out")
    parser.add_argument("--java", required=True)
    parser.add_argument("--objects", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    log_dir = os.path.join(os.path.expanduser("~"), ".cvp", "log")
    print("load %s on %d CPUs; files in %s" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                                os.cpu_count(), args.out))
    for java in args.java.split(","):
        for count in [int(c) for c in args.objects.split(",")]:
            heap_mb = count * 200 // 1000000 + 1024
            base = [java, "-XX:+UseSerialGC", "-Xms%dm" % heap_mb, "-Xmx%dm" % heap_mb]
            agents = {
                "agent": ["-agentpath:%s=quiet,debug=progress" % args.agent],
                "floor": ["-agentpath:%s" % args.floor],
                "hprof": [],
            }
            results = {k: [] for k in KINDS}
            phase = {}
            floor_walks = []
            load_before = load()
            for r in range(args.rounds):
                for i in range(len(KINDS)):
                    kind = KINDS[(r + i) % len(KINDS)]
                    target = os.path.join(args.out, "bench-%s.%s" % (kind, "hprof" if kind == "hprof" else "dump"))
                    cmd = base + agents[kind] + ["-cp", args.classes, "HeapDumpBench", kind, str(count), target]
                    fields, rss = run(cmd)
                    results[kind].append((int(fields["ms"]), int(fields["cpuMs"]), rss, int(fields["bytes"])))
                    if kind == "floor" and "floorTagging" in fields:
                        floor_walks.append((int(fields["floorTagging"]), int(fields["floorReferences"])))
                    if kind == "agent":
                        for key, ms in spans(progress_times(log_dir, fields["pid"]), int(fields["ms"])).items():
                            phase.setdefault(key, []).append(ms)
            load_after = load()
            med = {k: statistics.median(v[0] for v in results[k]) for k in KINDS}
            print()
            print("%s, %d objects, %d rounds; load %s before, %s after" % (java, count, args.rounds, load_before,
                                                                          load_after))
            for k in KINDS:
                rows = results[k]
                print("  %-5s  %8.0f ms  (runs %s)  CPU %6.0f ms  peak RSS %5.0f MB  file %5.0f MB"
                      % (k, med[k], " ".join(str(v[0]) for v in rows), statistics.median(v[1] for v in rows),
                         statistics.median(v[2] for v in rows) / 1e6, statistics.median(v[3] for v in rows) / 1e6))
            print("  agent/floor %.2f (goal <= 1.3)   agent/JVM dump %.2f" % (med["agent"] / max(med["floor"], 1),
                                                                            med["agent"] / max(med["hprof"], 1)))
            floor_rows = [f for f in floor_walks if f]
            if floor_rows:
                print("  floor: tagging walk %.0f ms, references %.0f ms (medians)"
                      % (statistics.median(f[0] for f in floor_rows), statistics.median(f[1] for f in floor_rows)))
            print("  agent's time between progress points (medians, ms): " + "  ".join(
                "%s %.0f" % (key, statistics.median(values)) for key, values in phase.items()))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
