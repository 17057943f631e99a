#!/usr/bin/env python3
"""End-to-end: the VM's exit while collections free recorded objects never
hangs, in a real JVM (-Xcheck:jni, -Xverify:all), and the rows of the freed
objects go back to the pool without the VM's ObjectFree events.

ExitWhileCollectingApp records 200,000 int[1] (alloceach=1), starts a daemon
thread that calls System.gc() in a loop (a millisecond apart), drops the arrays 100 ms later and
returns from main: with recording on at the exit, and with recording stopped
before the drop. While an environment of the agent had ObjectFree on, the
VM's flush of those events as it started dying (or as the agent switched
the event off) could wait for ever for the service thread, stopped at a
collection's safepoint while it posted them: on a loaded machine such exits
hung in about one run of ten. No environment has the event on now.

RUNS runs per way, PARALLEL at a time, each bounded by TIMEOUT; none may
hang. The runs of "stopped" go beside two busy loops on the same two CPUs
(the test suite's load, and more). Every run exits with the program's
status. The first run of each way writes a memory snapshot at exit
(onexit=memory; with recording on every run does); with recording on the
first is read: each of the 1,000 long[1] the program keeps still names the
method that allocated it, and the int[1] site counts its 200,000.

Way "swept" (SWEPT_RUNS runs) waits after the drop until the sampler
thread's sweep has given back the dropped arrays' rows, records 1,000
short[1] on rows given back and keeps them, and exits; its snapshot must
name each kept array's own site: a row given back while its object lived
would name another.

Usage: e2e_exit_while_collecting.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import cpus  # noqa: E402
import javarun  # noqa: E402

RUNS = 10
SWEPT_RUNS = 2
PARALLEL = 3
BUSY_LOOPS = 2
KEPT = 1000
DROPPED = 200000
# The rows the program may find live beyond those before the drop: what it
# makes while it waits (the statistics texts it reads, all recorded) and
# has not been swept yet.
SLACK = 50000
# A run takes about 5 s alone on two CPUs; with both JDKs' tests at once on
# two CPUs (three runs each at a time, each with its collector's loop) the
# runs with recording on took 9 to 75 s, those beside busy loops 3 to 39 s.
# A hung one never ends: the bound only has to stay clear of the slow ones.
# Beside four busy loops on the same two CPUs, two ways' runs at once: 12 to
# 17 s since the collector's loop leaves a millisecond between collections
# (before, over 240 s: the exit's allocations waited for the heap's lock).
TIMEOUT = 240
APP = "ExitWhileCollectingApp"

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def stacks_of(pid):
    """Every thread's native stack of a process that outlived its time-out,
    printed before it is killed: where an exit waits is the VM's (a flush,
    a safepoint), which a Java thread dump does not show."""
    gdb = shutil.which("gdb")
    if gdb is None:
        print("no gdb here for the stacks of %d" % pid)
        return
    try:
        out = subprocess.run([gdb, "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60).stdout
        print(out.decode("utf-8", "replace")[-20000:])
    except subprocess.TimeoutExpired:
        print("gdb did not finish on %d" % pid)


def one_run(java, library, classes, work, way, on_exit, placement):
    """(status or "hung", output, agent log, seconds the run took)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    agent = "-agentpath:%s=alloceach=1,%squiet,tmpdir=%s,dir=%s" % (library, on_exit, work, work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xmx256m", agent, "-cp", classes, APP, way, "100"]
    if placement is not None:
        cmd = placement.command(cmd)
    started = time.monotonic()
    try:
        proc = javarun.run(cmd, timeout=TIMEOUT, on_timeout=stacks_of)
    except subprocess.TimeoutExpired:
        return "hung", "", "", TIMEOUT
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.agent_log, time.monotonic() - started


def check_sites(cs, path, what, kept_again):
    """The kept arrays in the snapshot name the methods that made them, and
    the dropped arrays' site counts each of them."""
    snap = cs.read_snapshot(path)
    heap = snap.heap
    frames = snap.tables.get(8, {})

    def method(frame):
        row = frames.get(frame)
        return snap.method_name(row["method"]).split("(")[0] if row else "<frame %d>" % frame

    kinds = [("long[]", APP + ".keep")] + ([("short[]", APP + ".keepMore")] if kept_again else [])
    for kind, site in kinds:
        arrays = heap.instances_of(kind)
        named = [method(heap.allocations[i][1]) for i in arrays if i in heap.allocations]
        right = sum(1 for name in named if name == site)
        expect(right >= KEPT and len(named) - right <= len(arrays) - KEPT,
               "%s: the kept %s name %s (%d of %d %s in the heap, %d named elsewhere: %s)"
               % (what, kind, site, right, len(arrays), kind, len(named) - right,
                  sorted(set(named) - {site})[:3]))
    counted = sum(row["count"] for tfi, row in snap.tables.get(11, {}).items()
                  if row["stamp"] > 0 and method(snap.tables[3][tfi]["frame"]) == APP + ".fill")
    expect(counted >= DROPPED, "%s: the dropped arrays' site counts them (%d)" % (what, counted))


def run_way(java, library, classes, work, way, runs, busy):
    placement = cpus.pinned_beside_busy_loops(cpus.two_cpus(), BUSY_LOOPS) if busy else None

    def run(i):
        return one_run(java, library, classes, os.path.join(work, "%s%d" % (way, i)), way,
                       "onexit=memory," if i == 0 else "", placement)

    if placement is not None:
        with placement, concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            return list(pool.map(run, range(runs)))
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        return list(pool.map(run, range(runs)))


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs
    library, classes = os.path.abspath(library), os.path.abspath(classes)
    for way, runs, busy in (("recording", RUNS, False), ("stopped", RUNS, True), ("swept", SWEPT_RUNS, False)):
        results = run_way(java, library, classes, work, way, runs, busy)
        hung = sum(1 for status, _, _, _ in results if status == "hung")
        print("%s: runs took %s s" % (way, ", ".join("%.0f" % r[3] for r in results)))
        expect(hung == 0, "%s%s: no exit hangs (%d of %d runs hung, killed after %d s)"
               % (way, " beside busy loops" if busy else "", hung, runs, TIMEOUT))
        read = False
        for i, (status, out, log, _) in enumerate(results):
            if status == "hung":
                continue
            what = "%s, run %d" % (way, i)
            expect(status == 0 and "dropped=" in out and "WARNING" not in out,
                   "%s: the program exits cleanly (status %s)" % (what, status))
            files = glob.glob(os.path.join(work, "%s%d" % (way, i), "*-memory.snapshot"))
            snapshot = i == 0 or way != "stopped"
            expect(len(files) == (1 if snapshot else 0) and ("snapshot on exit captured: " in log) == snapshot,
                   "%s: the memory snapshot at exit is %s (%s)" % (what, "written" if snapshot else "not asked", files))
            if way == "swept":
                rows = re.search(r"rows: filled=(\d+) swept=(\d+) after (\d+) ms", out)
                expect(rows is not None and int(rows.group(2)) <= int(rows.group(1)) - DROPPED + SLACK,
                       "%s: the dropped arrays' rows went back to the pool (%s)"
                       % (what, rows.group(0) if rows else "no line"))
            if status != 0 or len(files) != (1 if snapshot else 0):
                print(out[-3000:])
                print(log[-3000:])
            elif way != "stopped" and not read:
                read = True
                check_sites(cs, files[0], what, way == "swept")
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
