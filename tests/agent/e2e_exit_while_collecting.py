#!/usr/bin/env python3
"""End-to-end: the VM's exit while collections free recorded objects never
hangs, in a real JVM (-Xcheck:jni, -Xverify:all).

ExitWhileCollectingApp records 200,000 int[1] (alloceach=1), starts a daemon
thread that calls System.gc() in a loop, drops the arrays 100 ms later and
returns from main, with recording on at the exit and with recording stopped
before the drop. When
the VM starts dying it flushes the ObjectFree events of every environment
that has the event on, waiting for a lock that the service thread holds
while it posts them and stops at a collection's safepoint: with the
agent's allocation tags still under ObjectFree, some of those exits hung for
ever. The agent switches the event off from its shutdown hook, before that
flush, once no batch of events is being posted (switching it off flushes as
well).

RUNS runs per way (twenty per JDK), one at a time, each bounded by
TIMEOUT; none may hang. Every run exits with the program's status and logs
the exit's first sign. The first run of each way writes a memory snapshot at
exit (onexit=memory; with recording on every run does); with recording on
the first is read: each of the 1,000 long[1] the program keeps still names
where it was allocated (a snapshot names allocations only while recording
runs).

Usage: e2e_exit_while_collecting.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

RUNS = 10
PARALLEL = 1
KEPT = 1000
# A run takes about 5 s alone on two CPUs; a hung one never ends. One run
# at a time: the hang needs the VM's threads to run side by side, which
# other JVMs on the same CPUs make rarer (JDK 17, the build before the
# shutdown hook: 2 of 6 runs hung one at a time, none of 20 two at a time).
TIMEOUT = 60

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def one_run(java, library, classes, work, way, on_exit):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    agent = "-agentpath:%s=alloceach=1,%squiet,tmpdir=%s,dir=%s" % (library, on_exit, work, work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xmx256m", agent, "-cp", classes, "ExitWhileCollectingApp", way, "100"]
    try:
        proc = javarun.run(cmd, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return "hung", "", ""
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.agent_log


def kept_arrays_with_allocations(cs, path):
    heap = cs.read_snapshot(path).heap
    arrays = heap.instances_of("long[]")
    return sum(1 for index in arrays if index in heap.allocations), len(arrays)


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs
    library, classes = os.path.abspath(library), os.path.abspath(classes)
    for way in ("recording", "stopped"):
        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            runs = list(pool.map(lambda i: one_run(java, library, classes, os.path.join(work, "%s%d" % (way, i)), way,
                                                   "onexit=memory," if i == 0 else ""), range(RUNS)))
        hung = sum(1 for status, _, _ in runs if status == "hung")
        expect(hung == 0, "%s: no exit hangs (%d of %d runs hung, killed after %d s)" % (way, hung, RUNS, TIMEOUT))
        read = False
        for i, (status, out, log) in enumerate(runs):
            if status == "hung":
                continue
            what = "%s, run %d" % (way, i)
            expect(status == 0 and "dropped=" in out and "WARNING" not in out,
                   "%s: the program exits cleanly (status %s)" % (what, status))
            expect("the exit begins: ObjectFree events off" in log, "%s: the exit's first sign is logged" % what)
            files = glob.glob(os.path.join(work, "%s%d" % (way, i), "*-memory.snapshot"))
            snapshot = i == 0 or way == "recording"
            expect(len(files) == (1 if snapshot else 0) and ("snapshot on exit captured: " in log) == snapshot,
                   "%s: the memory snapshot at exit is %s (%s)" % (what, "written" if snapshot else "not asked", files))
            if status != 0 or len(files) != (1 if snapshot else 0):
                print(out[-3000:])
                print(log[-3000:])
            elif way == "recording" and not read:
                read = True
                with_allocations, arrays = kept_arrays_with_allocations(cs, files[0])
                expect(with_allocations >= KEPT,
                       "%s: the kept long[] name where they were allocated (%d of %d long[] in the heap)"
                       % (what, with_allocations, arrays))
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
