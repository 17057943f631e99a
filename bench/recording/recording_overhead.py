#!/usr/bin/env python3
"""Overhead of allocation recording, monitor profiling and exception
telemetry on a real JVM, next to the Flight Recorder on the same workloads.

Workloads (Workload.java, 8 threads each): "alloc" (small objects, half
through JNI), "monitor" (contended monitors), "exception" (throws caught
one frame up). Forms per workload:
  alloc:     no agent; agent idle (disablealloc off, nothing recording);
             agent alloceach=10; Flight Recorder jdk.ObjectAllocationSample
             at its default throttle
  monitor:   no agent; agent with monitors; Flight Recorder
             jdk.JavaMonitorEnter at threshold 0
  exception: no agent; agent with exception telemetry switched off;
             agent (telemetry on, as by default); Flight Recorder
             jdk.JavaExceptionThrow
Only the work phase counts (the program times it). Forms run round by
round in rotated order; printed are the median work times and the ratio of
medians against no agent.

Usage: recording_overhead.py LIBCVPAGENT JNI_DIR [--java JAVA] [--rounds N] [--threads N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
JFC = {
    "alloc": '<event name="jdk.ObjectAllocationSample"><setting name="enabled">true</setting>'
             '<setting name="throttle">150/s</setting><setting name="stackTrace">true</setting></event>',
    "monitor": '<event name="jdk.JavaMonitorEnter"><setting name="enabled">true</setting>'
               '<setting name="threshold">0 ms</setting><setting name="stackTrace">true</setting></event>',
    "exception": '<event name="jdk.JavaExceptionThrow"><setting name="enabled">true</setting>'
                 '<setting name="stackTrace">true</setting></event>',
}
WORK = {"alloc": 300, "monitor": 40, "exception": 100}


def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        if line.startswith("work-wall-ns="):
            return int(line.split("=", 1)[1]) / 1e9
    sys.exit("no work time (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-2000:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("jni_dir")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-recording-bench-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "Workload.java")], check=True)
        lib = os.path.abspath(args.library)
        base = [args.java, "-Djava.library.path=" + os.path.abspath(args.jni_dir), "-cp", work]
        agent = "-agentpath:%s=quiet,tmpdir=%s" % (lib, work)
        for kind in ("alloc", "monitor", "exception"):
            jfc = os.path.join(work, kind + ".jfc")
            with open(jfc, "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<configuration version="2.0">%s</configuration>\n'
                        % JFC[kind])
            jfr = "-XX:StartFlightRecording=filename=%s,settings=%s" % (os.path.join(work, kind + ".jfr"), jfc)
            program = ["Workload", kind, str(args.threads), str(WORK[kind])]
            forms = [("no agent", base + program)]
            if kind == "alloc":
                forms += [("agent, not recording", base[:1] + [agent] + base[1:] + program),
                          ("agent alloceach=10", base[:1] + [agent + ",alloceach=10"] + base[1:] + program)]
            elif kind == "monitor":
                forms += [("agent monitors", base[:1] + [agent + ",monitors"] + base[1:] + program)]
            else:
                forms += [("agent, telemetry off", base[:1] + [agent + ",disableexceptiontelemetry"] + base[1:]
                           + program),
                          ("agent, telemetry on", base[:1] + [agent] + base[1:] + program)]
            forms.append(("Flight Recorder", base[:1] + [jfr] + base[1:] + program))
            times = {name: [] for name, _ in forms}
            for r in range(args.rounds):
                order = forms[r % len(forms):] + forms[:r % len(forms)]
                for name, cmd in order:
                    times[name].append(run(cmd))
            reference = statistics.median(times["no agent"])
            print("%s (%d threads, %d rounds):" % (kind, args.threads, args.rounds))
            for name, _ in forms:
                median = statistics.median(times[name])
                print("  %-22s %7.3f s  x%.2f" % (name, median, median / reference))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
