#!/usr/bin/env python3
"""End-to-end: the agent never makes the application's exit hang or end
otherwise than it would without the agent, in a real JVM (-Xcheck:jni,
-Xverify:all), each run bounded by a time-out.

- A memory snapshot, then an exit while another thread calls System.gc():
  no run hangs (HotSpot's flush of ObjectFree events at VM death could wait
  forever while the numbered objects kept tags in an environment with
  ObjectFree on; none of the agent's has it on now).
- System.exit(3) from a nearly full stack, with an exit snapshot due: the
  status stays 3, and the snapshot that could not be made on the exiting
  thread is said on standard error (not with quiet) and in the log.
- An OutOfMemoryError ends main with the heap held full (alloceach=1): the
  status stays 1, never the agent's fatal end. The VM then exits without
  its shutdown (its launcher cannot attach the thread that would run it),
  so the exit snapshot cannot be made: that is said on standard error and
  in the log as the process exits, unless a snapshot was made after all.

Usage: e2e_exit_hazards.py JAVA LIBRARY CLASSES WORK_DIR [GC_RUNS [HEAP_RUNS]]
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

# A run takes a few seconds on two loaded CPUs; a hung one never ends.
TIMEOUT = 60
NOT_MADE = re.compile(r"snapshot on exit not made: java\.lang\.StackOverflowError on the exiting thread: "
                      r"the exiting thread's stack is full$", re.M)

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


class Runner:
    def __init__(self, java, library, classes, work):
        self.java, self.library, self.classes, self.work = java, os.path.abspath(library), classes, work

    def fresh(self, name):
        directory = os.path.join(self.work, name)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        return directory

    def run(self, options, args, heap="-Xmx256m"):
        """The completed process (its output as text in .out), or None when
        it outlived the time-out."""
        cmd = [self.java, "-Xcheck:jni", "-Xverify:all", heap, "-agentpath:%s=%s" % (self.library, options),
               "-cp", os.path.abspath(self.classes), "ExitHazards"] + args
        try:
            proc = javarun.run(cmd, TIMEOUT)
        except subprocess.TimeoutExpired:
            return None
        proc.out = proc.stdout.decode("utf-8", "replace")
        return proc


def gc_after_snapshot(r, runs):
    hangs = 0
    for run in range(runs):
        directory = r.fresh("gc-%d" % run)
        proc = r.run("quiet,dir=" + directory, ["gc-after-snapshot", directory])
        if proc is None:
            hangs += 1
            continue
        expect(proc.returncode == 0 and "capture=null" in proc.out and "main ends" in proc.out,
               "exit beside System.gc() after a memory snapshot, run %d: status %d (%s)"
               % (run + 1, proc.returncode, proc.out.strip()[-300:]))
    print("exit beside System.gc() after a memory snapshot: %d of %d runs hung" % (hangs, runs))
    expect(hangs == 0, "exit beside System.gc() after a memory snapshot: no run hangs")


def deep_exit(r):
    # (options, quiet)
    cases = [("onexit=snapshot", False), ("onexit=memory", False), ("alloceach=1", False),
             ("onexit=snapshot,quiet", True)]
    for options, quiet in cases:
        directory = r.fresh("deep-" + re.sub(r"[^a-z0-9]", "-", options))
        proc = r.run("%s,dir=%s" % (options, directory), ["deep-exit"])
        what = "System.exit(3) from a full stack, %s" % options
        if proc is None:
            expect(False, what + ": the process ends")
            continue
        expect(proc.returncode == 3, "%s: status 3 (was %d)" % (what, proc.returncode))
        expect("Exception in thread" not in proc.out and "WARNING" not in proc.out,
               "%s: no exception or JNI warning on the console (%s)" % (what, proc.out.strip()[-500:]))
        made = [n for n in os.listdir(directory) if n.endswith(".snapshot")]
        if made:
            print("ok: %s: the snapshot was made (%s)" % (what, made))
            continue
        said = NOT_MADE.search(proc.out) is not None
        expect(said != quiet, "%s: the lost snapshot %s on standard error (%s)"
               % (what, "is not said" if quiet else "is said", proc.out.strip()[-500:]))
        expect(NOT_MADE.search(proc.agent_log) is not None, "%s: the log says it" % what)


def full_heap(r, runs):
    statuses = {}
    for run in range(runs):
        directory = r.fresh("heap-%d" % run)
        proc = r.run("alloceach=1,dir=" + directory, ["full-heap"], heap="-Xmx64m")
        status = "hung" if proc is None else proc.returncode
        statuses[status] = statuses.get(status, 0) + 1
        if proc is not None and "assertJNI" in proc.agent_log:
            expect(False, "full heap, run %d: the agent's fatal path (%s)" % (run + 1, proc.out.strip()[-500:]))
        if proc is None or any(n.endswith(".snapshot") for n in os.listdir(directory)):
            continue
        said = [l for l in proc.out.splitlines() if "snapshot on exit not made: " in l]
        expect(len(said) == 1 and said[0] in proc.agent_log,
               "full heap, run %d: the lost exit snapshot is said once, on standard error and in the log (%s)"
               % (run + 1, said or proc.out.strip()[-500:]))
    print("uncaught OutOfMemoryError with the heap held full: exit statuses %s" % statuses)
    expect(list(statuses) == [1], "uncaught OutOfMemoryError with the heap held full: status 1 in every run")


def main():
    java, library, classes, work = sys.argv[1:5]
    # A few runs each: the exit beside a collector's loop can no longer
    # wait on the VM's ObjectFree flush (no environment enables the event),
    # and exit_while_collecting_e2e repeats that exit twenty times a JDK;
    # here it and the full heap are checked for their exit statuses.
    gc_runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    heap_runs = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    r = Runner(java, library, classes, work)
    deep_exit(r)
    full_heap(r, heap_runs)
    gc_after_snapshot(r, gc_runs)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
