#!/usr/bin/env python3
"""Exits while a System.gc() loop frees recorded objects (ExitBench.java,
alloceach=1), for one or two builds of the library, on the JDKs given.

  hangs: RUNS runs of each way (recording on, recording stopped, Runtime.halt
         from a shutdown hook, System.exit from 8 threads) beside the
         System.gc() loop, PARALLEL at a time, each killed after TIMEOUT s;
         prints per way the runs that hung (killed after their "exiting"
         line) and the longest exit of the others.
  times: the exit time, from the program's "exiting" line to the end of
         the process, without the System.gc() loop (whose collections,
         one after the other, each stop the exit for their pause), median
         of ROUNDS runs in alternating order, of
           stopped   alloceach=1, recording stopped before the exit (no
                     exit snapshot), against the same program with
                     disableall;
           recording alloceach=1 with recording on (a memory snapshot at
                     exit), against disableall,onexit=memory (the same
                     snapshot of the same heap);
         and their ratios.

Usage: exit_bench.py hangs|times LIBRARY CLASSES [--baseline-library LIB] [--jdks HOME,HOME]
                     [--runs N] [--parallel N] [--rounds N]
CLASSES: the agent's class archive classes (build/classarchive/classes), for
compiling against Core.
"""

import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e_support"))
import javarun  # noqa: E402

WAYS = ("recording", "stopped", "halt", "exit8")
# A run that has not ended this long after it started is counted as hung.
# Beside the System.gc() loop every recorded allocation, and so the exit's
# own Java code (the shutdown hooks' threads) under recording, waits for a
# collection or two: on a machine at load 30 such an exit took tens of
# seconds.
TIMEOUT = 300
JDKS = "/usr/lib/jvm/java-17-openjdk-amd64,/usr/lib/jvm/temurin-25-jdk-amd64"


def run_once(java, library, options, classes, way, collector, work):
    """(status, seconds from the "exiting" line to the process's end), or
    ("hung", None) when it outlived TIMEOUT. The end is taken from a
    blocking wait (a watchdog kills a hung process), which returns as the
    process ends."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    agent = "-agentpath:%s=%s,quiet,tmpdir=%s,dir=%s" % (library, options, work, work)
    cmd = [java, "-Xmx256m", agent, "-cp", classes, "ExitBench", way, collector]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    stamps = {}

    def read():
        for line in proc.stdout:
            if line.startswith(b"exiting") and "exiting" not in stamps:
                stamps["exiting"] = time.monotonic()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    killed = []
    watchdog = threading.Timer(TIMEOUT, lambda: (killed.append(True), proc.kill()))
    watchdog.start()
    proc.wait()
    end = time.monotonic()
    watchdog.cancel()
    reader.join()
    try:
        os.remove(javarun.agent_log_path(proc.pid))
    except OSError:
        pass
    if killed:
        return ("hung" if "exiting" in stamps else "slow"), None
    return proc.returncode, (end - stamps["exiting"]) if "exiting" in stamps else None


def hangs(args, libraries, jdks, classes):
    for jdk in jdks:
        java = os.path.join(jdk, "bin", "java")
        for label, library in libraries:
            counts = []
            for way in WAYS:
                with concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
                    results = list(pool.map(
                        lambda i: run_once(java, library, "alloceach=1", classes, way, "gc",
                                           os.path.join(args.work, "%s-%d" % (way, i))), range(args.runs)))
                hung = sum(1 for status, _ in results if status == "hung")
                slow = sum(1 for status, _ in results if status == "slow")
                failed = sum(1 for status, _ in results if status not in ("hung", "slow", 0))
                longest = max([seconds for status, seconds in results if status == 0 and seconds is not None],
                              default=0)
                counts.append("%s %d/%d hung (longest exit %.1f s)%s%s" % (
                    way, hung, args.runs, longest,
                    "; %d not at the exit yet after %d s" % (slow, TIMEOUT) if slow else "",
                    "; %d other failures" % failed if failed else ""))
            print("%-16s %-11s %s (load %s)" % (os.path.basename(jdk), label, ", ".join(counts),
                                                 open("/proc/loadavg").read().split()[0]), flush=True)


def times(args, libraries, jdks, classes):
    pairs = (("stopped", "alloceach=1", "disableall"), ("recording", "alloceach=1", "disableall,onexit=memory"))
    for jdk in jdks:
        java = os.path.join(jdk, "bin", "java")
        for label, library in libraries:
            for way, options, baseline in pairs:
                measured = {options: [], baseline: []}
                lost = []
                for r in range(args.rounds):
                    for opts in ((options, baseline) if r % 2 == 0 else (baseline, options)):
                        status, seconds = run_once(java, library, opts, classes, way, "nogc",
                                                   os.path.join(args.work, "t"))
                        if status == 0 and seconds is not None:
                            measured[opts].append(seconds)
                        else:
                            lost.append("%s: %s" % (opts, status))
                if not measured[options] or not measured[baseline]:
                    print("%-16s %-11s %-9s no exit time: %s" % (os.path.basename(jdk), label, way, lost), flush=True)
                    continue
                a, b = statistics.median(measured[options]), statistics.median(measured[baseline])
                print("%-16s %-11s %-9s exit %.0f ms with %s, %.0f ms with %s: %.2fx (medians of %d%s; load %s)"
                      % (os.path.basename(jdk), label, way, 1000 * a, options, 1000 * b, baseline, a / b,
                         len(measured[options]), "; not measured: %s" % lost if lost else "",
                         open("/proc/loadavg").read().split()[0]), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("hangs", "times"))
    parser.add_argument("library")
    parser.add_argument("classes")
    parser.add_argument("--baseline-library")
    parser.add_argument("--jdks", default=JDKS)
    parser.add_argument("--runs", type=int, default=25)
    parser.add_argument("--parallel", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()
    args.work = tempfile.mkdtemp(prefix="cvp-exit-bench-")
    here = os.path.dirname(os.path.abspath(__file__))
    jdks = args.jdks.split(",")
    compiled = os.path.join(args.work, "classes")
    subprocess.run([os.path.join(jdks[0], "bin", "javac"), "--release", "11", "-cp", args.classes, "-d", compiled,
                    os.path.join(here, "ExitBench.java")], check=True)
    libraries = [("this build", os.path.abspath(args.library))]
    if args.baseline_library:
        libraries.append(("baseline", os.path.abspath(args.baseline_library)))
    (hangs if args.what == "hangs" else times)(args, libraries, jdks, compiled)
    shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
