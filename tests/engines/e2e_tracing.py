#!/usr/bin/env python3
"""End-to-end test of CPU tracing on a real JVM.

TracingApp runs a workload with a known call tree on the thread "tracer":
under "tracing,onexit=snapshot" (tracing from start-up, snapshot at exit) and
with tracing started at run time through Core.startCPUProfiling and a
snapshot captured through Core.captureSnapshot. Both runs use full
verification and -Xcheck:jni, and an empty filter list, so that every
instrumented method is recorded. The snapshot is read back with the
snapshot reader and the invocation counts of the workload's frames must be
exactly those of the program.

FilteredCallsApp runs with its library's package filtered: the library
catches exceptions inside itself (each one sends the thread's bookkeeping
back to its real stack) and calls back into unfiltered code; another thread
ends with an uncaught exception. Their counts must be exact too.

JdkCallbacksApp makes traced calls from inside the JDK's classes
(HashMap.computeIfAbsent and compute, ArrayList.forEach, a stream), each
throwing and catching an exception there before its next traced call, which
rebuilds the path from the real stack with the JDK's frames on it; after
each JDK call its caller calls one more method. Under the built-in filters,
with tracing alone and with allocation recording of every object started
first (which gives the JDK's earliest classes allocation callbacks, but no
tracing calls), that method must be booked under its caller only, every
time: a JDK frame without an exit call must not stay on the path. A
default and a static interface method are counted as a class's are.

In every snapshot, no frame of the traced threads may hold less time than
its children together: a call's time includes its callees'.

Usage: e2e_tracing.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []

APP = "tracing.TracingApp"
WORKLOAD = APP + ".workload()V"
# Paths below the workload's frame and the exact count of each frame.
EXPECTED = [
    ([APP + ".a(I)I"], 3),
    ([APP + ".a(I)I", APP + ".b(I)I"], 6),
    ([APP + ".a(I)I", APP + ".b(I)I", APP + ".c(I)I"], 6),
    ([APP + ".fact(I)I"] * 1, 1),
    ([APP + ".fact(I)I"] * 5, 1),
    ([APP + ".catcher(I)V"], 4),
    ([APP + ".catcher(I)V", APP + ".thrower(I)V"], 4),
    ([APP + ".catcher(I)V", APP + ".thrower(I)V"] + [APP + ".deep(II)V"] * 4, 4),
    ([APP + "$Node.<init>(I)V"], 4),
    ([APP + "$Node.value()I"], 4),
    ([APP + "$Holder.<clinit>()V"], 1),
    ([APP + "$Holder.get()I"], 1),
    # A native method of java.base, through its wrapper.
    (["java.util.zip.Adler32.update(I)V"], 5),
    (["java.util.zip.Adler32.update(I)V", "java.util.zip.Adler32.update(II)I"], 5),
    # Classes of other named modules.
    (["java.sql.Timestamp.<init>(J)V"], 1),
    (["java.util.logging.Level.parse(Ljava/lang/String;)Ljava/util/logging/Level;"], 1),
]
LIB = "tracing.lib.Library"
FILTERED_APP = "tracing.FilteredCallsApp"
VISIT = FILTERED_APP + "$Visits.visit(I)V"
# Below the workload of FilteredCallsApp on "tracer": a filtered call from
# unfiltered code is recorded once however many exceptions it catches; the
# unfiltered callback is recorded below it, also where a second filtered
# call lies between them (FilteredCallsApp's constants give the counts).
FILTERED_EXPECTED = [
    ([LIB + ".catchMany(ILtracing/lib/Library$Visitor;)I"], 1),
    ([LIB + ".catchMany(ILtracing/lib/Library$Visitor;)I", VISIT], 100),
    ([LIB + ".nested(ILtracing/lib/Library$Visitor;)I"], 1),
    ([LIB + ".nested(ILtracing/lib/Library$Visitor;)I", VISIT], 10),
    ([FILTERED_APP + ".cheap(I)I"], 20000),
    ([FILTERED_APP + ".cheap(I)I", FILTERED_APP + ".middle(I)I", FILTERED_APP + ".leafB(I)I"], 20000),
]
# Below the workload of the thread "uncaught", which an exception ends.
UNCAUGHT_EXPECTED = [
    ([FILTERED_APP + ".beforeFailing()V"], 1),
    ([LIB + ".failing(I)V"], 1),
]
JDK_APP = "tracing.JdkCallbacksApp"
JDK_ROUNDS = 5
JDK_ELEMENTS = 3
# The caller of each JDK call and the method it calls afterwards.
JDK_AFTER = [("viaComputeIfAbsent(Ljava/util/HashMap;I)V", "afterComputeIfAbsent()V"),
             ("viaCompute(Ljava/util/HashMap;I)V", "afterCompute()V"),
             ("viaForEach(Ljava/util/List;)V", "afterForEach()V"),
             ("viaStream(Ljava/util/List;)V", "afterStream()V")]
# Calls of compute (and of value, which it calls after its catch): one per
# computeIfAbsent and compute, one per element for forEach and the stream.
JDK_COMPUTED = JDK_ROUNDS * (2 + 2 * JDK_ELEMENTS)
# Deeper than the recursion goes: nothing.
ABSENT = [[APP + ".fact(I)I"] * 6, [APP + ".catcher(I)V", APP + ".thrower(I)V"] + [APP + ".deep(II)V"] * 5]


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def thread_tree(snap, thread):
    """frame -> (name, count, time) of the named thread, and frame -> children."""
    rows = [t for t in snap.threads() if t["name"] == thread]
    if len(rows) != 1:
        return None, None
    times = snap.frame_times(rows[0]["indexForTFI"])
    frames = snap.tables.get(8, {})
    names = {f: (snap.method_name(frames[f]["method"]),) + tuple(reversed(times.get(f, (0, 0))))
             for f in frames if f != 0}
    return names, snap.children()


def check_times_cover_children(label, names, kids):
    """No frame below the sum of its children; prints the tightest ratio."""
    worst = None
    for frame, (name, count, time) in names.items():
        below = sum(names[k][2] for k in kids.get(frame, []))
        if below > 0 and (worst is None or time / below < worst[0]):
            worst = (time / below, name, time, below)
    if worst is None:
        expect(False, label + ": frames with traced callees")
        return
    expect(worst[0] >= 1.0, "%s: no frame below its children (tightest: %s %d ns, children %d ns, ratio %.3f)"
           % (label, worst[1], worst[2], worst[3], worst[0]))


def check_snapshot(label, path, reader_dir, thread="tracer", workload=WORKLOAD, expected=None, absent=None):
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    snap = cvpsnapshot.read_snapshot(path)
    expect(snap.flags & cvpsnapshot.FLAG_INVOCATIONS, label + ": the snapshot says it holds invocation counts")
    names, kids = thread_tree(snap, thread)
    expect(names is not None, label + ": one thread named " + thread)
    if names is None:
        return None
    check_times_cover_children(label + " (" + thread + ")", names, kids)
    workloads = [f for f, (n, c, _) in names.items() if n == workload and c > 0]
    expect(len(workloads) == 1, label + ": the workload's frame appears once (%d)" % len(workloads))
    if len(workloads) != 1:
        return snap
    expect(names[workloads[0]][1] == 1, label + ": workload counted once")

    def frame_of(path):
        frame = workloads[0]
        for name in path:
            match = [k for k in kids.get(frame, []) if names[k][0] == name]
            if len(match) != 1:
                return None
            frame = match[0]
        return frame

    for path, count in (EXPECTED if expected is None else expected):
        frame = frame_of(path)
        got = names[frame][1] if frame is not None else None
        expect(got == count, "%s: %s counted %s, expected %d" % (label, " > ".join(p.split(".")[-1] for p in path),
                                                                  got, count))
    for path in (ABSENT if absent is None else absent):
        frame = frame_of(path)
        expect(frame is None or names[frame][1] == 0, "%s: no frame %d deep" % (label, len(path)))
    return snap


def run_case(label, java, cmd, work, reader_dir, snapshot_path=None, check=None):
    result = javarun.run(cmd, timeout=240)
    out = result.stdout.decode("utf-8", "replace")
    expect(result.returncode == 0, "%s: exit 0 (got %d)" % (label, result.returncode))
    expect("VerifyError" not in out and "IllegalAccessError" not in out, label + ": no VerifyError or IllegalAccessError")
    expect("WARNING" not in out, label + ": no JNI warning")
    if result.returncode != 0 or "sink=" not in out:
        print(out[-4000:])
        print(result.agent_log[-4000:])
        return
    if snapshot_path is None:
        snapshots = [f for f in os.listdir(work) if f.endswith(".snapshot")]
        expect(len(snapshots) == 1, label + ": one snapshot at exit")
        if len(snapshots) != 1:
            return
        snapshot_path = os.path.join(work, snapshots[0])
    else:
        expect("capture=null" in out, label + ": Core.captureSnapshot succeeded")
        expect("stop=1" in out, label + ": stopCPUProfiling0 answers that tracing stopped")
    (check or check_snapshot)(label, snapshot_path, reader_dir)


def check_filtered_calls(label, path, reader_dir):
    check_snapshot(label, path, reader_dir, "tracer", FILTERED_APP + ".workload()V", FILTERED_EXPECTED, [])
    snap = check_snapshot(label, path, reader_dir, "uncaught", FILTERED_APP + ".failingWorkload()V",
                          UNCAUGHT_EXPECTED, [])
    if snap is None:
        return
    names, _ = thread_tree(snap, "uncaught")
    handler = sum(c for n, c, _ in names.values() if n == FILTERED_APP + "$Silent.uncaughtException("
                  "Ljava/lang/Thread;Ljava/lang/Throwable;)V")
    expect(handler == 1, "%s: the uncaught exception's handler counted once (%d)" % (label, handler))


def check_jdk_callbacks(label, path, reader_dir):
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    snap = cvpsnapshot.read_snapshot(path)
    names, kids = thread_tree(snap, "main")
    expect(names is not None, label + ": one thread named main")
    if names is None:
        return
    check_times_cover_children(label + " (main)", names, kids)

    def total(method):
        return sum(c for n, c, _ in names.values() if n == JDK_APP + "." + method)

    workloads = [f for f, (n, c, _) in names.items() if n == JDK_APP + ".workload()V" and c > 0]
    expect(len(workloads) == 1, label + ": the workload's frame appears once (%d)" % len(workloads))
    if len(workloads) != 1:
        return
    for via, after in JDK_AFTER:
        callers = [k for k in kids.get(workloads[0], []) if names[k][0] == JDK_APP + "." + via]
        below = [k for c in callers for k in kids.get(c, []) if names[k][0] == JDK_APP + "." + after]
        count = sum(names[k][1] for k in below)
        expect(len(callers) == 1 and count == JDK_ROUNDS,
               "%s: %s counted %d under %s, expected %d" % (label, after, count, via, JDK_ROUNDS))
        expect(total(after) == count, "%s: %s booked nowhere else (%d in all)" % (label, after, total(after)))
    for method in ("Finisher.finish()V", "Finisher.finishStatic()V"):
        below = sum(names[k][1] for k in kids.get(workloads[0], []) if names[k][0] == JDK_APP + "$" + method)
        expect(below == JDK_ROUNDS, "%s: the interface method %s counted %d under the workload, expected %d"
               % (label, method, below, JDK_ROUNDS))
    for method in ("compute(Ljava/lang/Integer;)Ljava/lang/Integer;", "value(Ljava/lang/Integer;)Ljava/lang/Integer;"):
        expect(total(method) == JDK_COMPUTED, "%s: %s counted %d, expected %d"
               % (label, method.split("(")[0], total(method), JDK_COMPUTED))


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    empty_filters = os.path.join(work, "filters")
    with open(empty_filters, "w"):
        pass
    common = [java, "-Xverify:all", "-Xcheck:jni", "-cp", classes]

    startup_dir = os.path.join(work, "startup")
    os.makedirs(startup_dir)
    agent = "-agentpath:%s=tracing,onexit=snapshot,dir=%s,filters=%s" % (library, startup_dir, empty_filters)
    run_case("start-up", java, common[:1] + [agent] + common[1:] + [APP, "startup"], startup_dir, reader_dir)

    runtime_dir = os.path.join(work, "runtime")
    os.makedirs(runtime_dir)
    snapshot = os.path.join(runtime_dir, "runtime.snapshot")
    # The filter text (empty) comes with the start call.
    agent = "-agentpath:%s=dir=%s" % (library, runtime_dir)
    run_case("run time", java, common[:1] + [agent] + common[1:] + [APP, "runtime", snapshot], runtime_dir,
             reader_dir, snapshot)

    filtered_dir = os.path.join(work, "filtered")
    os.makedirs(filtered_dir)
    library_filters = os.path.join(work, "library-filters")
    with open(library_filters, "w") as out:
        out.write("tracing.lib.*\njava.*\njdk.*\nsun.*\n")
    agent = "-agentpath:%s=tracing,onexit=snapshot,dir=%s,filters=%s" % (library, filtered_dir, library_filters)
    run_case("filtered library", java, common[:1] + [agent] + common[1:] + [FILTERED_APP], filtered_dir,
             reader_dir, check=check_filtered_calls)

    # The built-in filters, as a user has them.
    for mode, arguments in (("tracing", []), ("tracing with allocation recording", ["alloc"])):
        jdk_dir = os.path.join(work, "jdk-" + ("alloc" if arguments else "plain"))
        os.makedirs(jdk_dir)
        agent = "-agentpath:%s=tracing,onexit=snapshot,dir=%s" % (library, jdk_dir)
        run_case("JDK callbacks, " + mode, java, common[:1] + [agent] + common[1:] + [JDK_APP] + arguments, jdk_dir,
                 reader_dir, check=check_jdk_callbacks)

    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
