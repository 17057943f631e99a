#!/usr/bin/env python3
"""End-to-end test of allocation recording, exception telemetry and monitor
contention on a real JVM (-Xcheck:jni, full verification).

RecordingApp runs under the agent with "alloceach=10,monitors" and the
Flight Recorder (monitor enter and wait events at threshold 0, exception
throw events). It makes objects through a JNI library a known number of
times per kind, throws and catches at known methods, and blocks and waits
on monitors of its own classes. Its two snapshots (before and after the
clearing natives) are read back with the snapshot reader; the monitor and
exception rows are compared with the Flight Recorder's events of the same
run.

Mode "times" judges only how far the agent's monitor times may fall short
of the Flight Recorder's, which depends on the JVM's threads getting CPUs:
CTest runs it alone, and it is skipped when other work loaded the CPUs.

Usage: e2e_recording.py [times] JAVA LIBRARY CLASSES JNI_DIR JFC READER_DIR WORK_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import cpus  # noqa: E402
import javarun  # noqa: E402

failures = []

SAMPLED_PER_KIND = 200
EACH_PER_KIND = 7
LOCAL_THROWS = 30
CALLED_THROWS = 20
RETHROWS = 10
AFTER_CLEAR_THROWS = 4
BLOCKS = 3
HOLD_MS = 150
WAITS = 2
WAIT_MS = 120
APP_EXCEPTION = "RecordingApp$AppException"
# How far the agent's clock and the Flight Recorder's may disagree about one
# interval, and what the agent's own work for one monitor event may take
# while nothing else loads the CPUs: the JVM at a higher priority than the
# other programs of a busy machine needed at most 8 ms for 47 of 50 blocks
# (12 and 48 ms for the others); a crowded machine stretches it without
# bound (173 ms measured on two CPUs beside busy loops).
CLOCKS_NS = 1e6
QUIET_AGENT_WORK_NS = 25e6


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def iso_duration_ns(text):
    """'PT0.150234S' (what the jfr tool prints) in ns."""
    match = re.fullmatch(r"PT(?:(\d+)M)?(?:([\d.]+)S)?", text)
    if not match:
        raise ValueError(text)
    minutes = int(match.group(1) or 0)
    seconds = float(match.group(2) or 0)
    return int(round((minutes * 60 + seconds) * 1e9))


def jfr_events(jfr_tool, recording, event):
    out = subprocess.run([jfr_tool, "print", "--json", "--events", event, recording],
                         stdout=subprocess.PIPE, check=True).stdout
    return [e["values"] for e in json.loads(out)["recording"]["events"]]


class Snapshot:
    """The rows the checks need, with frames named by their methods."""

    def __init__(self, cs, path):
        self.snap = cs.read_snapshot(path)
        self.frames = self.snap.tables.get(8, {})
        self.trn_names = {t["trn"]: t["name"] for t in self.snap.threads()}
        self.tfi_names = {t["indexForTFI"]: t["name"] for t in self.snap.threads()}

    def method(self, frame):
        row = self.frames.get(frame)
        return self.snap.method_name(row["method"]) if row else "<no frame %d>" % frame

    def path(self, frame):
        """The methods from the frame up to the root, without signatures."""
        out = []
        while frame > 0 and frame in self.frames:
            out.append(self.method(frame).split("(")[0])
            frame = self.frames[frame]["parent"]
        return out

    def present(self, table):
        return [r for r in self.snap.tables.get(table, {}).values() if r["stamp"] > 0]

    def alloc_rows(self):
        """(thread name, frame method, count, bytes) of the allocinfo rows."""
        tf = self.snap.tables.get(3, {})
        out = []
        for tfi, row in self.snap.tables.get(11, {}).items():
            if row["stamp"] <= 0:
                continue
            link = tf[tfi]
            out.append((self.tfi_names.get(link["indexForTFI"], "?"), self.method(link["frame"]),
                        row["count"], row["bytes"]))
        return out

    def property(self, name):
        for row in self.present(14):
            if self.snap.string(row["nameSid"]) == name:
                return row["value"]
        return None


def allocated_at(rows, method):
    count = sum(c for _, m, c, _ in rows if m.startswith(method + "("))
    size = sum(b for _, m, _, b in rows if m.startswith(method + "("))
    return count, size


def check_allocations(first, results):
    kinds = int(results["kinds"])
    rows = first.alloc_rows()
    expect(results["eachAtStart"] == "10/true", "alloceach=10 gives the settings (%s)" % results["eachAtStart"])
    count, size = allocated_at(rows, "JniAlloc.makeSampled")
    expect(count == kinds * SAMPLED_PER_KIND // 10,
           "alloceach=10: each 10th of %d JNI objects recorded at the native's frame (%d)"
           % (kinds * SAMPLED_PER_KIND, count))
    expect(size == int(results["sampledBytes"]),
           "recorded bytes are GetObjectSize's (%d, expected %s)" % (size, results["sampledBytes"]))
    threads = {t for t, m, _, _ in rows if m.startswith("JniAlloc.")}
    expect(threads == {"main"}, "JNI allocations booked to the main thread (%s)" % threads)
    expect(allocated_at(rows, "JniAlloc.makeWhileOff") == (0, 0), "nothing recorded while recording is off")
    count, size = allocated_at(rows, "JniAlloc.makeEach")
    expect((count, size) == (kinds * EACH_PER_KIND, int(results["eachBytes"])),
           "alloceach=1 through the native: every object with its size (%d, %d)" % (count, size))
    count, size = allocated_at(rows, "JniAlloc.makeSized")
    expect((count, size) == (6, int(results["sizedBytes"])),
           "size limit: the objects at and above it, none below (%d, %d)" % (count, size))
    expect(results["failingArray"] == "true", "a failing JNI call keeps the VM's exception pending")
    for key, value in (("stopAlloc", "true"), ("stopAllocAgain", "false"), ("startEach", "true"),
                       ("startEachAgain", "false"), ("startSized", "true"), ("stopSized", "true")):
        expect(results[key] == value, "%s answers %s (%s)" % (key, value, results[key]))
    expect(results["sizedSettings"].startswith("true/") and results["sizedSettings"].endswith("/false"),
           "the size-limit settings read back (%s)" % results["sizedSettings"])


def exception_rows(snap):
    out = {}
    for row in snap.present(17):
        key = (snap.trn_names.get(row["trn"], "?"), snap.method(row["throwFrame"]).split("(")[0],
               snap.method(row["catchFrame"]).split("(")[0] if row["catchFrame"] else None,
               snap.snap.string(row["classSid"]))
        out[key] = out.get(key, 0) + row["count"]
    return out


def check_exceptions(first, second, jfr_throws):
    rows = exception_rows(first)
    app = "RecordingApp."
    expected = {
        ("main", app + "throwCaughtLocally", app + "throwCaughtLocally", APP_EXCEPTION): LOCAL_THROWS,
        ("main", app + "thrower", app + "catchCalled", APP_EXCEPTION): CALLED_THROWS,
        ("main", app + "rethrowInner", app + "rethrowOuter", APP_EXCEPTION): RETHROWS,
        ("main", app + "rethrowInner", app + "rethrowMiddle", APP_EXCEPTION): 0,
        ("Uncaught", app + "throwUncaught", None, "java.lang.IllegalStateException"): 1,
        # The rethrow after the merge takes its count from the merged row,
        # not from the row that reused the merged row's index.
        ("main", app + "throwOther", app + "throwOther", "RecordingApp$OtherException"): 5,
        ("<Oldest dead threads>", app + "throwAndKeep", app + "throwAndKeep", APP_EXCEPTION): 0,
        ("main", app + "throwAndKeep", app + "rethrowAfterMerge", APP_EXCEPTION): 1,
    }
    for key, count in expected.items():
        expect(rows.get(key) == count, "exception row %s counts %d (%s)" % (key, count, rows.get(key)))
    ours = sum(c for k, c in rows.items() if k[3] == APP_EXCEPTION)
    if jfr_throws < 0:
        # The Flight Recorder counts throws through code it inserts into
        # Throwable's constructors; while the agent's class-load hook
        # instruments the JDK's classes, that insertion does not take and it
        # records no throw at all. Then there is nothing to compare with.
        print("NOTE: the Flight Recorder recorded no throw; not compared (our count %d)" % ours)
    else:
        expect(ours == jfr_throws, "AppException throws match the Flight Recorder's (%d, JFR %d)" % (ours, jfr_throws))
    after = exception_rows(second)
    expect(after == {("main", app + "throwCaughtAfterClear", app + "throwCaughtAfterClear", APP_EXCEPTION):
                     AFTER_CLEAR_THROWS} or
           {k: c for k, c in after.items() if k[3] == APP_EXCEPTION} ==
           {("main", app + "throwCaughtAfterClear", app + "throwCaughtAfterClear", APP_EXCEPTION): AFTER_CLEAR_THROWS},
           "after clearExceptions0 only the new throws are counted (%s)" % after)


def monitor_rows(first):
    """The rows of the blocks and of the waits on the test's locks, and
    every row: (thread, owner, monitor class, frame path, time, count)."""
    rows = []
    for row in first.present(5):
        rows.append((first.trn_names.get(row["trn"], "?"), first.trn_names.get(row["ownerTrn"], "?"),
                     first.snap.string(row["classSid"]), first.path(row["frame"]), row["time"], row["count"]))
    return ([r for r in rows if r[2] == "RecordingApp$ContendedLock"],
            [r for r in rows if r[2] == "RecordingApp$WaitLock"], rows)


def jfr_monitor_events(jfr_tool, recording):
    """The Flight Recorder's events of the blocks and of the waits on the
    test's locks, and every wait."""
    waits = jfr_events(jfr_tool, recording, "jdk.JavaMonitorWait")
    return ([e for e in jfr_events(jfr_tool, recording, "jdk.JavaMonitorEnter")
             if e["monitorClass"]["name"].endswith("ContendedLock")],
            [e for e in waits if e["monitorClass"]["name"].endswith("WaitLock")],
            waits)


def check_monitor_times(blocks, waits, jfr_blocks, jfr_wait, agent_work_ns):
    """The VM starts the Flight Recorder's clock before it calls the agent
    and stops it after, so each of the agent's intervals lies within the
    recorder's of the same thread (up to the clocks' own difference), and a
    wait, which begins after the agent's call, lasts its whole timeout in
    the agent's interval. The agent stamps both ends as its callbacks
    begin, before its own work for the event (for a block, the lock, an
    owner query that takes a safepoint, and a stack walk), but a thread
    that waits for a CPU between the VM's clock and the callback still
    loses that time: how far short of the recorder's time that may leave
    it is judged only with agent_work_ns, its bound on a machine without
    other load."""
    for name, ours, theirs, least in (("blocked", blocks, jfr_blocks, HOLD_MS),
                                      ("waiting", waits, jfr_wait, WAIT_MS)):
        their_ns = {}
        for e in theirs:
            thread = e["eventThread"]["javaName"]
            their_ns[thread] = their_ns.get(thread, 0) + iso_duration_ns(e["duration"])
        for r in ours:
            thread, our_ns, count = r[0], r[4], r[5]
            jfr_ns = their_ns.get(thread, 0)
            expect(0 < our_ns <= jfr_ns + count * CLOCKS_NS,
                   "%s: %s's time lies within the Flight Recorder's (%.1f ms, JFR %.1f ms)"
                   % (name, thread, our_ns / 1e6, jfr_ns / 1e6))
            if name == "waiting":
                expect(our_ns >= count * (least * 1e6 - CLOCKS_NS),
                       "%s: %s's time covers its timeouts (%.1f ms)" % (name, thread, our_ns / 1e6))
            if agent_work_ns is not None:
                expect(our_ns >= jfr_ns - count * agent_work_ns,
                       "%s: %s's time falls short of the Flight Recorder's by at most the agent's own work "
                       "(%.1f ms, JFR %.1f ms)" % (name, thread, our_ns / 1e6, jfr_ns / 1e6))


def check_monitors(first, second, results, jfr_blocks, jfr_wait, jfr_waits):
    blocks, waits, rows = monitor_rows(first)
    expect(len(blocks) == BLOCKS and all(r[5] == 1 for r in blocks),
           "one block per blocked thread recorded (%s)" % blocks)
    expect(all(r[0] == "Blocked-%s" % r[1][len("Holder-"):] and r[1].startswith("Holder-") for r in blocks),
           "each block names its holder as owner (%s)" % [(r[0], r[1]) for r in blocks])
    expect(all(r[3][0] == "RecordingApp.blockOnce" for r in blocks), "blocks are booked at blockOnce")
    expect(len(waits) == 1 and waits[0][5] == WAITS and waits[0][0] == waits[0][1] == "Waiter"
           and "RecordingApp.waitTwice" in waits[0][3][:3],
           "the waits: one row, count %d, the waiting thread as owner (%s)" % (WAITS, waits))

    # Each monitor is named by its own class: a class object by
    # java.lang.Class, an instance by the instance's class, whichever of
    # the two was seen first.
    class_waits = {}
    for r in rows:
        if r[0] == "ClassWaiter":
            site = [m for m in r[3] if m in ("RecordingApp.waitOnClass", "RecordingApp.waitOnInstance")]
            key = (r[2], site[0] if site else None)
            class_waits[key] = class_waits.get(key, 0) + r[5]
    first_class, first_instance = "RecordingApp$ClassFirst", "RecordingApp$InstanceFirst"
    expect(class_waits == {("java.lang.Class", "RecordingApp.waitOnClass"): 2,
                           (first_class, "RecordingApp.waitOnInstance"): 1,
                           (first_instance, "RecordingApp.waitOnInstance"): 1},
           "class objects and instances as monitors, in both orders, each named by its own class (%s)" % class_waits)
    jfr_class_waits = {}
    for e in jfr_waits:
        if e.get("eventThread", {}).get("javaName") == "ClassWaiter":
            name = e["monitorClass"]["name"].replace("/", ".")
            jfr_class_waits[name] = jfr_class_waits.get(name, 0) + 1
    ours_by_class = {}
    for (name, _), count in class_waits.items():
        ours_by_class[name] = ours_by_class.get(name, 0) + count
    expect(jfr_class_waits == ours_by_class,
           "the monitor classes match the Flight Recorder's (%s, JFR %s)" % (ours_by_class, jfr_class_waits))

    expect(len(jfr_blocks) == sum(r[5] for r in blocks),
           "block count matches the Flight Recorder's (%d)" % len(jfr_blocks))
    expect(len(jfr_wait) == sum(r[5] for r in waits), "wait count matches the Flight Recorder's (%d)" % len(jfr_wait))
    check_monitor_times(blocks, waits, jfr_blocks, jfr_wait, None)

    low, high = first.property("cvp.monitor.profiling.duration.ns.low"), \
        first.property("cvp.monitor.profiling.duration.ns.high")
    expect(low is not None and high is not None, "the monitor duration properties are written")
    if low is not None and high is not None:
        duration = (high << 32) | (low & 0xffffffff)
        expect(duration >= int(results["monitorPhaseNs"]),
               "the monitor duration covers the monitor phase (%d >= %s)" % (duration, results["monitorPhaseNs"]))
    expect(results["stopMonitors"] == "true" and results["stopMonitorsAgain"] == "false",
           "stopMonitorProfiling0 answers true, then false")
    expect(not second.present(5), "clearMonitorData0 empties the monitor table")
    expect(not second.alloc_rows(), "clearAllocationData0 empties the allocinfo table")


JAVA_SAMPLED = 1000
JAVA_EACH = 37


def check_java_allocations(cs, java, library, classes, jni_dir, work):
    """A run of its own, without the Flight Recorder (whose threads allocate
    all the time): objects made by instrumented new sites."""
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "--enable-native-access=ALL-UNNAMED", "-Djava.library.path=" + jni_dir,
           "-agentpath:%s=alloceach=10,quiet,tmpdir=%s" % (library, work), "-cp", classes, "RecordingApp", work,
           "java-alloc"]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "java-alloc: the program exits normally (%d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "java-alloc: the JNI checker printed no warning")
    if proc.returncode != 0 or "E2E-DONE" not in out:
        return
    results = dict(line.rstrip("\n").split("=", 1) for line in open(os.path.join(work, "results.txt")))
    expect(results["capture"] == "null", "java-alloc: the snapshot is captured")
    for key in ("stopJava", "startJavaEach", "stopJavaEach"):
        expect(results[key] == "true", "java-alloc: %s answers true" % key)
    size = int(results["itemSize"])
    rows = Snapshot(cs, os.path.join(work, "java.snapshot")).alloc_rows()
    # The counter counts every allocation of every thread: each 10th of a
    # run of 1000 on one thread is exact only while no other thread
    # allocates, which a quiet program without the Flight Recorder allows.
    expect(allocated_at(rows, "RecordingApp.allocateInJava") == (JAVA_SAMPLED // 10, JAVA_SAMPLED // 10 * size),
           "alloceach=10: each 10th new Item recorded at its method (%s)"
           % (allocated_at(rows, "RecordingApp.allocateInJava"),))
    expect(allocated_at(rows, "RecordingApp.allocateEachInJava") == (JAVA_EACH, JAVA_EACH * size),
           "alloceach=1: every new Item recorded (%s)" % (allocated_at(rows, "RecordingApp.allocateEachInJava"),))
    expect(allocated_at(rows, "RecordingApp.allocateWhileOffInJava") == (0, 0), "nothing recorded while off")


def run_with_recorder(java, library, classes, jni_dir, jfc, work, options, mode=()):
    """Runs RecordingApp under the agent and the Flight Recorder; returns the
    recording's path, or None when the program failed."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    recording = os.path.join(work, "run.jfr")
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "--enable-native-access=ALL-UNNAMED", "-Djava.library.path=" + jni_dir,
           "-XX:StartFlightRecording=filename=%s,settings=%s,dumponexit=true" % (recording, jfc),
           "-agentpath:%s=%s,quiet,tmpdir=%s" % (library, options, work),
           "-cp", classes, "RecordingApp", work] + list(mode)
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "the program exits normally (status %d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "the JNI checker printed no warning")
    return None if failures else recording


def monitor_times(cs, java, library, classes, jni_dir, jfc, work):
    """Mode "times": the monitor phase alone, judged against the Flight
    Recorder with the agent's work bounded as on a machine without other
    load; skipped when other work loaded the CPUs."""
    with cpus.OutsideLoad() as outside:
        recording = run_with_recorder(java, library, classes, jni_dir, jfc, work, "monitors", ["monitors"])
    if recording is None:
        return 1
    blocks, waits, _ = monitor_rows(Snapshot(cs, os.path.join(work, "first.snapshot")))
    jfr_blocks, jfr_wait, _ = jfr_monitor_events(os.path.join(os.path.dirname(java), "jfr"), recording)
    if outside.cpus_busy > cpus.OUTSIDE_LOAD:
        check_monitor_times(blocks, waits, jfr_blocks, jfr_wait, None)
        print("SKIP: other work kept %.2f CPUs busy; the agent's work is bounded only without it"
              % outside.cpus_busy)
        return 1 if failures else cpus.SKIP
    check_monitor_times(blocks, waits, jfr_blocks, jfr_wait, QUIET_AGENT_WORK_NS)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    times = args[0] == "times"
    java, library, classes, jni_dir, jfc, reader_dir, work = args[1:8] if times else args[:7]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs  # noqa: E402

    if times:
        return monitor_times(cs, java, library, classes, jni_dir, jfc, work)
    recording = run_with_recorder(java, library, classes, jni_dir, jfc, work, "alloceach=10,monitors")
    if recording is None:
        return 1
    results = dict(line.rstrip("\n").split("=", 1) for line in open(os.path.join(work, "results.txt")))
    expect(results["capture1"] == "null" and results["capture2"] == "null", "both snapshots are captured")
    expect(int(results["status"]) & (2 | 128) == 0, "allocation recording and monitor profiling are off at the end")
    first = Snapshot(cs, os.path.join(work, "first.snapshot"))
    second = Snapshot(cs, os.path.join(work, "second.snapshot"))

    jfr_tool = os.path.join(os.path.dirname(java), "jfr")
    throws = [e for e in jfr_events(jfr_tool, recording, "jdk.JavaExceptionThrow")
              if e["thrownClass"]["name"].endswith("AppException")]
    # The Flight Recorder counts constructions; the after-clear throws are
    # in its recording but not in the first snapshot.
    check_allocations(first, results)
    check_exceptions(first, second, len(throws) - AFTER_CLEAR_THROWS)
    check_monitors(first, second, results, *jfr_monitor_events(jfr_tool, recording))
    java_work = os.path.join(work, "java-alloc")
    os.makedirs(java_work)
    check_java_allocations(cs, java, library, classes, jni_dir, java_work)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
