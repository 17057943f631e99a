#!/usr/bin/env python3
"""End-to-end: the snapshot the agent writes when the VM dies, in a real JVM
(-Xcheck:jni, -Xverify:all).

What runs at the VM's death decides, with the exit options: allocation
recording or "onexit=memory" give a memory snapshot; otherwise CPU
profiling (sampling or tracing), monitor profiling or "onexit=snapshot" a
performance snapshot; the telemetries alone give none. The modes are read
as they stand at the death, so a mode stopped or started by the program
counts as it left it. ExitApp sets the modes of each case and returns.

Usage: e2e_exit_snapshot.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import glob
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

# Agent options, what ExitApp does to the modes, the snapshot expected at
# exit (None, "cpu" or "memory", the suffix of its file name).
CASES = [
    ("", "keep", None),
    ("onexit=snapshot", "keep", "cpu"),
    ("onexit=memory", "keep", "memory"),
    ("sampling", "keep", "cpu"),
    ("tracing", "keep", "cpu"),
    ("monitors", "keep", "cpu"),
    ("alloceach=10", "keep", "memory"),
    ("sampling,onexit=memory", "keep", "memory"),
    ("alloceach=10,onexit=snapshot", "keep", "memory"),
    ("sampling", "stop-cpu", None),
    ("", "start-sampling", "cpu"),
]

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run_case(cs, java, library, classes, work, options, action, expected):
    what = "'%s', %s" % (options, action)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    agent = "-agentpath:%s=%squiet,tmpdir=%s,dir=%s" % (library, options + "," if options else "", work, work)
    proc = javarun.run([java, "-Xcheck:jni", "-Xverify:all", "-Xmx64m", agent, "-cp", classes, "ExitApp", action],
                       timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0 and "status=" in out and "WARNING" not in out,
           "%s: the program exits cleanly (status %d)" % (what, proc.returncode))
    if proc.returncode != 0 or "status=" not in out:
        print(out[-3000:])
        print(proc.agent_log[-3000:])
        return
    files = sorted(glob.glob(os.path.join(work, "*.snapshot")))
    kinds = [os.path.basename(f)[:-len(".snapshot")].rsplit("-", 1)[-1] for f in files]
    expect(kinds == ([expected] if expected else []), "%s: exit snapshot %s (found %s)" % (what, expected, kinds))
    if expected and len(files) == 1:
        heap = cs.read_snapshot(files[0]).flags & cs.FLAG_HEAP_DUMP
        expect(bool(heap) == (expected == "memory"), "%s: the heap-dump flag is %s" % (what, "set" if heap else "clear"))
        expect("snapshot on exit captured: " + files[0] in proc.agent_log, "%s: the capture is logged" % what)
    if not expected:
        expect("snapshot on exit" not in proc.agent_log, "%s: no capture is logged" % what)


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs
    for i, (options, action, expected) in enumerate(CASES):
        run_case(cs, java, library, classes, os.path.join(work, "case%d" % i), options, action, expected)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
