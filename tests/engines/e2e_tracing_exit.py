#!/usr/bin/env python3
"""End-to-end test: traced calls still open when the program ends the VM.

ExitApp runs outer, which spins in work and then ends the VM by
System.exit or Runtime.halt, on the main thread or on a virtual thread
(where the JVM has them), under "tracing,onexit=snapshot" with an empty
filter list, full verification and -Xcheck:jni. The calls below the exit
never return; the exit snapshot must book them as if they had returned at
the exit: on the exiting thread no frame holds less than its children, and
outer holds at least work's time (before, they held 0).

Every snapshot is also checked for the agent's calibration: its cost is
logged and above 0, and neither its thread nor rows on its methods are in
the snapshot.

Usage: e2e_tracing_exit.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []
APP = "tracing.ExitApp"
OUTER = APP + ".outer(Z)V"
WORK = APP + ".work(J)V"
NO_VIRTUAL_THREADS = 3


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def thread_frames(snap, name):
    """frame -> (method name, time, count) of the named thread's rows."""
    rows = [t for t in snap.threads() if t["name"] == name]
    if len(rows) != 1:
        return None
    frames = snap.tables.get(8, {})
    return {f: (snap.method_name(frames[f]["method"]), t, c)
            for f, (t, c) in snap.frame_times(rows[0]["indexForTFI"]).items() if f in frames}


def check_calibration(label, snap, agent_log):
    costs = [int(c) for c in re.findall(r"cost of one traced call: (-?\d+) ns", agent_log)]
    expect(len(costs) == 1 and costs[0] > 0, "%s: the calibration's cost is logged and above 0 (%s)" % (label, costs))
    expect(all(t["name"] != "CVPAgent-Calibration" for t in snap.threads()),
           label + ": no calibration thread in the snapshot")
    frames = snap.tables.get(8, {})
    own = [snap.method_name(frames[f]["method"]) for f, (t, c) in snap.frame_times().items()
           if f in frames and (t or c) and re.match(r"com\.corvane\.runtime\.(Calibration|CallCostReference)",
                                                    snap.method_name(frames[f]["method"]))]
    expect(not own, "%s: no rows on the calibration's methods (%s)" % (label, own[:3]))


def check_exiting_thread(label, snap, thread):
    rows = thread_frames(snap, thread)
    expect(rows is not None, "%s: one thread named %s" % (label, thread))
    if rows is None:
        return
    kids = snap.children()
    below = [(name, time, sum(rows.get(k, ("", 0, 0))[1] for k in kids.get(f, [])))
             for f, (name, time, _) in rows.items() if f != 0]
    below = [b for b in below if b[1] < b[2]]
    expect(not below, "%s: no frame of %s below its children (%s)" % (label, thread, below[:3]))
    outer = [(time, count, f) for f, (name, time, count) in rows.items() if name == OUTER]
    work = [time for f, (name, time, _) in rows.items() if name == WORK]
    expect(len(outer) == 1 and outer[0][1] == 1, "%s: outer counted once (%s)" % (label, outer))
    expect(len(work) == 1 and work[0] > 0, "%s: work booked (%s)" % (label, work))
    if len(outer) == 1 and len(work) == 1:
        expect(outer[0][0] >= work[0], "%s: outer, open at the exit, holds at least work's time (%d ns, %d ns)"
               % (label, outer[0][0], work[0]))
        caller = snap.tables.get(8, {}).get(outer[0][2], {}).get("parent", 0)
        expect(caller != 0 and rows.get(caller, ("", 0, 0))[1] >= outer[0][0],
               "%s: outer's caller holds at least outer's time" % label)


def run_case(java, library, classes, cs, work, how, where):
    label = "%s from a %s thread" % (how, where)
    out_dir = os.path.join(work, how + "-" + where)
    os.makedirs(out_dir)
    filters = os.path.join(work, "filters")
    cmd = [java, "-Xverify:all", "-Xcheck:jni",
           "-agentpath:%s=tracing,quiet,onexit=snapshot,dir=%s,filters=%s" % (library, out_dir, filters),
           "-cp", classes, APP, how, where]
    result = javarun.run(cmd, timeout=240)
    out = result.stdout.decode("utf-8", "replace")
    if result.returncode == NO_VIRTUAL_THREADS and "no virtual threads" in out:
        print("skipped: %s (no virtual threads on this JVM)" % label)
        return
    expect(result.returncode == 7, "%s: the application's exit status 7 (got %d)" % (label, result.returncode))
    expect("exiting" in out and "WARNING" not in out and "VerifyError" not in out,
           label + ": the program ran to its exit without JNI warnings or VerifyErrors")
    snapshots = [f for f in os.listdir(out_dir) if f.endswith(".snapshot")]
    expect(len(snapshots) == 1, label + ": one snapshot at exit")
    if result.returncode != 7 or len(snapshots) != 1:
        print(out[-3000:])
        print(result.agent_log[-3000:])
        return
    snap = cs.read_snapshot(os.path.join(out_dir, snapshots[0]))
    check_exiting_thread(label, snap, "main" if where == "platform" else "exiter")
    check_calibration(label, snap, result.agent_log)


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "filters"), "w"):
        pass
    for how in ("exit", "halt"):
        for where in ("platform", "virtual"):
            run_case(java, library, classes, cvpsnapshot, work, how, where)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
