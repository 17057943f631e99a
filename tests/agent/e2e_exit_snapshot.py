#!/usr/bin/env python3
"""End-to-end: the snapshot the agent writes when the VM dies, in a real JVM
(-Xcheck:jni, -Xverify:all).

What runs at the VM's death decides, with the exit options: allocation
recording or "onexit=memory" give a memory snapshot; otherwise CPU
profiling (sampling or tracing), monitor profiling or "onexit=snapshot" a
performance snapshot; the telemetries alone give none. The modes are read
as they stand at the death, so a mode stopped or started by the program
counts as it left it. ExitApp sets the modes of each case and returns.

A run that will write none says so once: at start-up when the options start
no mode and give no onexit=, at exit when the program stopped the recording
and captured nothing after that; a capture after the stop says nothing, and
a capture that fails gives the system's reason.

Usage: e2e_exit_snapshot.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import glob
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402
from checks import NONE_ASKED, STOPPED  # noqa: E402

# Agent options, what ExitApp does to the modes (and its arguments), the
# snapshot expected at exit (None, "cpu" or "memory", the suffix of its file
# name), the notice expected in the log, what ExitApp prints of a capture.
CASES = [
    ("", ["keep"], None, NONE_ASKED, None),
    ("onexit=snapshot", ["keep"], "cpu", None, None),
    ("onexit=memory", ["keep"], "memory", None, None),
    ("sampling", ["keep"], "cpu", None, None),
    ("tracing", ["keep"], "cpu", None, None),
    ("monitors", ["keep"], "cpu", None, None),
    ("alloceach=10", ["keep"], "memory", None, None),
    ("sampling,onexit=memory", ["keep"], "memory", None, None),
    ("alloceach=10,onexit=snapshot", ["keep"], "memory", None, None),
    ("sampling", ["stop-cpu"], None, STOPPED, None),
    ("sampling", ["stop-capture", "{work}/window.snapshot"], None, None, "capture=null"),
    ("sampling", ["stop-capture", "{work}/missing/window.snapshot"], None, STOPPED,
     "capture=Cannot open file to write snapshot: No such file or directory"),
    ("", ["start-sampling"], "cpu", NONE_ASKED, None),
]

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run_case(cs, java, library, classes, work, options, action, expected, notice, captured):
    what = "'%s', %s" % (options, " ".join(action))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    agent = "-agentpath:%s=%squiet,tmpdir=%s,dir=%s" % (library, options + "," if options else "", work, work)
    action = [a.replace("{work}", work) for a in action]
    proc = javarun.run([java, "-Xcheck:jni", "-Xverify:all", "-Xmx64m", agent, "-cp", classes, "ExitApp"] + action,
                       timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0 and "status=" in out and "WARNING" not in out,
           "%s: the program exits cleanly (status %d)" % (what, proc.returncode))
    if proc.returncode != 0 or "status=" not in out:
        print(out[-3000:])
        print(proc.agent_log[-3000:])
        return
    files = sorted(f for f in glob.glob(os.path.join(work, "*.snapshot")) if not f.endswith("/window.snapshot"))
    kinds = [os.path.basename(f)[:-len(".snapshot")].rsplit("-", 1)[-1] for f in files]
    expect(kinds == ([expected] if expected else []), "%s: exit snapshot %s (found %s)" % (what, expected, kinds))
    if expected and len(files) == 1:
        heap = cs.read_snapshot(files[0]).flags & cs.FLAG_HEAP_DUMP
        expect(bool(heap) == (expected == "memory"), "%s: the heap-dump flag is %s" % (what, "set" if heap else "clear"))
        expect("snapshot on exit captured: " + files[0] in proc.agent_log, "%s: the capture is logged" % what)
    if not expected:
        expect("snapshot on exit captured" not in proc.agent_log, "%s: no capture is logged" % what)
    # Each notice once, in the log only ("quiet"), and only where it is due.
    said = [line.split("]: ", 1)[-1] for line in proc.agent_log.splitlines()
            if "no snapshot on exit" in line or "snapshot on exit not made" in line]
    expect(said == ([notice] if notice else []), "%s: says %s (said %s)" % (what, notice, said))
    expect(not any(n in out for n in (NONE_ASKED, STOPPED)), "%s: nothing said on the console (quiet)" % what)
    if captured is not None:
        expect(captured in out.splitlines(), "%s: the capture answers %r" % (what, captured))


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs
    for i, (options, action, expected, notice, captured) in enumerate(CASES):
        run_case(cs, java, library, classes, os.path.join(work, "case%d" % i), options, action, expected, notice,
                 captured)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
