#!/usr/bin/env python3
"""Overhead of allocation recording, monitor profiling and exception
telemetry on a real JVM, next to the Flight Recorder on the same workloads.

Workloads (Workload.java, 8 threads each unless said): "alloc" (small
objects, half through JNI), "javaalloc" (4 threads making 24M small objects
at one instrumented new site), "hashmap" (4 threads filling, reading and
emptying HashMaps of boxed keys), "escape" (1 thread making 100M objects
that the JIT's escape analysis removes), "monitor" (contended monitors), "exception"
(throws caught one frame up), "deepexception" (1 thread, 20,000 throws each
caught 100 frames up, after an untimed warm-up). Forms per workload:
  alloc:     no agent; agent idle (disablealloc off, nothing recording);
             agent alloceach=10; Flight Recorder jdk.ObjectAllocationSample
             at its default throttle
  javaalloc: no agent; agent idle; alloceach=1000000 (what an allocation
             that is not recorded costs); the same with a size limit no
             object reaches (the size asked for every object);
             alloceach=1000; alloceach=10; Flight Recorder as for alloc
  hashmap:   no agent; agent idle (not recording: the JDK's earliest
             classes stay as loaded); alloceach=1000 (recording from
             start-up, so those classes report their allocations too);
             Flight Recorder as for alloc
  escape:    (1 thread, 100M objects that escape analysis removes) no
             agent; agent idle; alloceach=1000 (the allocation callback
             receives each object, so it must exist: see the allocated
             bytes); Flight Recorder as for alloc
  monitor:   no agent; agent with monitors; Flight Recorder
             jdk.JavaMonitorEnter at threshold 0
  exception, deepexception:
             no agent; agent with the default options (exception telemetry
             on); disableexceptiontelemetry; disableall;
             sampling,disableall; Flight Recorder jdk.JavaExceptionThrow.
             While the JVMTI exception events are on, the VM takes its slow
             path for every throw and catch; while the agent holds the
             capability of those events at all, HotSpot also sends every
             compiled frame an exception unwinds back to the interpreter,
             which the deep case shows. The agent takes the capability
             only when the options leave something that reads the events
             (not with disableall)
Only the work phase counts (the program times it); the bytes the workers
allocated in it (ThreadMXBean) are printed beside. Forms run round by
round in rotated order; printed are the median work times (wall, and the
CPU time of the worker threads, steadier on a loaded machine) and the
ratios of medians against no agent. --baseline-library runs every agent
form a second time with an older build in the same rounds. --threads takes
a list (1,2,4,8): every workload runs at each count, and a last table gives
each agent form's ratios by thread count, with its CPU ratio over the one
on the first count (how the cost of an allocation grows with the threads
that allocate at once). --taskset CPUS runs every JVM under taskset -c CPUS.

Usage: recording_overhead.py LIBCVPAGENT JNI_DIR [--java JAVA] [--rounds N] [--threads N[,N...]]
                              [--taskset CPUS]
                              [--kinds alloc,javaalloc,hashmap,escape,monitor,exception,deepexception]
                              [--baseline-library OLDLIB]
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
    "javaalloc": '<event name="jdk.ObjectAllocationSample"><setting name="enabled">true</setting>'
                 '<setting name="throttle">150/s</setting><setting name="stackTrace">true</setting></event>',
    "alloc": '<event name="jdk.ObjectAllocationSample"><setting name="enabled">true</setting>'
             '<setting name="throttle">150/s</setting><setting name="stackTrace">true</setting></event>',
    "hashmap": '<event name="jdk.ObjectAllocationSample"><setting name="enabled">true</setting>'
               '<setting name="throttle">150/s</setting><setting name="stackTrace">true</setting></event>',
    "monitor": '<event name="jdk.JavaMonitorEnter"><setting name="enabled">true</setting>'
               '<setting name="threshold">0 ms</setting><setting name="stackTrace">true</setting></event>',
    "exception": '<event name="jdk.JavaExceptionThrow"><setting name="enabled">true</setting>'
                 '<setting name="stackTrace">true</setting></event>',
}
JFC["deepexception"] = JFC["exception"]
JFC["escape"] = JFC["hashmap"]
WORK = {"alloc": 300, "javaalloc": 6000, "hashmap": 3000, "escape": 100, "monitor": 40, "exception": 100,
        "deepexception": 20}
THREADS = {"javaalloc": 4, "hashmap": 4, "escape": 1, "deepexception": 1}
KINDS = ("alloc", "javaalloc", "hashmap", "escape", "monitor", "exception", "deepexception")
EXCEPTION_FORMS = ("", "disableexceptiontelemetry", "disableall", "sampling,disableall")


def megabytes(count):
    return "%.1f MB" % (count / 1e6) if count >= 100000 else "%d B" % count


# Put before every JVM's command (--taskset).
PREFIX = []


def run(cmd):
    """(wall, CPU) seconds of the work phase, and the bytes its threads
    allocated."""
    proc = subprocess.run(PREFIX + cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    values = {}
    for line in out.splitlines():
        for key in ("work-wall-ns", "work-cpu-ns", "work-allocated-bytes"):
            if line.startswith(key + "="):
                values[key] = int(line.split("=", 1)[1])
    if len(values) != 3:
        sys.exit("no work time (%d): %s\n%s" % (proc.returncode, " ".join(cmd), out[-2000:]))
    return values["work-wall-ns"] / 1e9, values["work-cpu-ns"] / 1e9, values["work-allocated-bytes"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("jni_dir")
    parser.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", help="threads of every workload, or a comma-separated list of counts "
                        "(default 8, javaalloc and hashmap 4)")
    parser.add_argument("--taskset", help="CPU list for taskset -c (every JVM run)")
    parser.add_argument("--baseline-library", help="also run every agent form with this (older) library")
    parser.add_argument("--kinds", default=",".join(KINDS), help="workloads to run, comma-separated")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-recording-bench-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "Workload.java")], check=True)
        lib = os.path.abspath(args.library)
        base = [args.java, "-Djava.library.path=" + os.path.abspath(args.jni_dir), "-cp", work]
        agent_prefix = "-agentpath:%s=" % lib
        agent = agent_prefix + "quiet,tmpdir=" + work
        if args.taskset:
            PREFIX[:] = ["taskset", "-c", args.taskset]
        counts = [int(t) for t in args.threads.split(",")] if args.threads else [None]
        scaling = []  # (kind, threads, {form: (wall ratio, CPU ratio)})
        for kind, threads in [(k, t) for k in args.kinds.split(",") for t in counts]:
            if kind not in KINDS:
                sys.exit("unknown workload " + kind)
            threads = threads or THREADS.get(kind, 8)
            jfc = os.path.join(work, kind + ".jfc")
            with open(jfc, "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<configuration version="2.0">%s</configuration>\n'
                        % JFC[kind])
            jfr = "-XX:StartFlightRecording=filename=%s,settings=%s" % (os.path.join(work, kind + ".jfr"), jfc)
            program = ["Workload", kind, str(threads), str(WORK[kind])]
            forms = [("no agent", base + program)]
            if kind == "javaalloc":
                forms += [(name, base[:1] + [agent + options] + base[1:] + program) for name, options in (
                    ("agent, not recording", ""),
                    ("alloceach=1000000", ",alloceach=1000000"),
                    ("  + allocsizelimit", ",alloceach=1000000,allocsizelimit=1000000"),
                    ("alloceach=1000", ",alloceach=1000"),
                    ("alloceach=10", ",alloceach=10"))]
            elif kind == "alloc":
                forms += [("agent, not recording", base[:1] + [agent] + base[1:] + program),
                          ("agent alloceach=10", base[:1] + [agent + ",alloceach=10"] + base[1:] + program)]
            elif kind == "escape":
                forms += [(name, base[:1] + [agent + options] + base[1:] + program) for name, options in (
                    ("agent, not recording", ""),
                    ("alloceach=1000", ",alloceach=1000"))]
            elif kind == "hashmap":
                forms += [(name, base[:1] + [agent + options] + base[1:] + program) for name, options in (
                    ("agent, not recording", ""),
                    ("alloceach=1000", ",alloceach=1000"))]
            elif kind == "monitor":
                forms += [("agent monitors", base[:1] + [agent + ",monitors"] + base[1:] + program)]
            else:
                forms += [("agent " + (options or "default options"),
                           base[:1] + [agent + ("," + options if options else "")] + base[1:] + program)
                          for options in EXCEPTION_FORMS]
            if args.baseline_library:
                # The same agent forms with an older build, in the same rounds.
                other = "-agentpath:%s=" % os.path.abspath(args.baseline_library)
                forms += [(name + " (baseline lib)", [a.replace(agent_prefix, other, 1) for a in cmd])
                          for name, cmd in forms if any(a.startswith(agent_prefix) for a in cmd)]
            forms.append(("Flight Recorder", base[:1] + [jfr] + base[1:] + program))
            times = {name: [] for name, _ in forms}
            load_before = os.getloadavg()[0]
            for r in range(args.rounds):
                order = forms[r % len(forms):] + forms[:r % len(forms)]
                for name, cmd in order:
                    times[name].append(run(cmd))
            wall = statistics.median(t[0] for t in times["no agent"])
            cpu = statistics.median(t[1] for t in times["no agent"])
            print("%s (%d threads, %d rounds, load %.1f -> %.1f on %d CPUs): median work wall, workers' CPU, "
                  "workers' allocated bytes"
                  % (kind, threads, args.rounds, load_before, os.getloadavg()[0], os.cpu_count()))
            ratios = {}
            for name, _ in forms:
                w = statistics.median(t[0] for t in times[name])
                c = statistics.median(t[1] for t in times[name])
                b = statistics.median(t[2] for t in times[name])
                ratios[name] = (w / wall, c / cpu)
                print("  %-48s %7.3f s  x%-6.2f %7.3f s  x%-6.2f %12s" % (name, w, w / wall, c, c / cpu, megabytes(b)),
                      flush=True)
            scaling.append((kind, threads, ratios))
        if len(counts) > 1:
            print("ratios against no agent by threads: wall, workers' CPU (the CPU ratio over the first count's)")
            for kind in args.kinds.split(","):
                rows = [(t, r) for k, t, r in scaling if k == kind]
                for name in rows[0][1]:
                    if name != "no agent":
                        print("  %-10s %-30s %s" % (kind, name, "  ".join(
                            "%dT x%.2f x%.2f (%.2f)" % (t, r[name][0], r[name][1], r[name][1] / rows[0][1][name][1])
                            for t, r in rows)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
