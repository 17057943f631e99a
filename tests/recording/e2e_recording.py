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

Usage: e2e_recording.py JAVA LIBRARY CLASSES JNI_DIR JFC READER_DIR WORK_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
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


def check_monitors(first, second, results, jfr_enters, jfr_waits):
    rows = []
    for row in first.present(5):
        rows.append((first.trn_names.get(row["trn"], "?"), first.trn_names.get(row["ownerTrn"], "?"),
                     first.snap.string(row["classSid"]), first.path(row["frame"]), row["time"], row["count"]))
    blocks = [r for r in rows if r[2] == "RecordingApp$ContendedLock"]
    expect(len(blocks) == BLOCKS and all(r[5] == 1 for r in blocks),
           "one block per blocked thread recorded (%s)" % blocks)
    expect(all(r[0] == "Blocked-%s" % r[1][len("Holder-"):] and r[1].startswith("Holder-") for r in blocks),
           "each block names its holder as owner (%s)" % [(r[0], r[1]) for r in blocks])
    expect(all(r[3][0] == "RecordingApp.blockOnce" for r in blocks), "blocks are booked at blockOnce")
    waits = [r for r in rows if r[2] == "RecordingApp$WaitLock"]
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

    jfr_blocks = [e for e in jfr_enters if e["monitorClass"]["name"].endswith("ContendedLock")]
    jfr_wait = [e for e in jfr_waits if e["monitorClass"]["name"].endswith("WaitLock")]
    expect(len(jfr_blocks) == sum(r[5] for r in blocks),
           "block count matches the Flight Recorder's (%d)" % len(jfr_blocks))
    expect(len(jfr_wait) == sum(r[5] for r in waits), "wait count matches the Flight Recorder's (%d)" % len(jfr_wait))
    # Both clocks measure the same block from the same two points of the
    # VM's monitor code; ours adds the agent's event work (a stack walk and,
    # for blocks, the owner query), a few ms per event on a busy machine.
    for name, ours, theirs, least in (("blocked", blocks, jfr_blocks, BLOCKS * HOLD_MS),
                                      ("waiting", waits, jfr_wait, WAITS * WAIT_MS)):
        our_ns = sum(r[4] for r in ours)
        jfr_ns = sum(iso_duration_ns(e["duration"]) for e in theirs)
        events = max(1, len(theirs))
        expect(our_ns >= least * 1e6 * 0.9, "%s time covers what the program held (%d ns)" % (name, our_ns))
        expect(abs(our_ns - jfr_ns) <= events * 20e6 + 0.05 * jfr_ns,
               "%s time matches the Flight Recorder's (%d ns, JFR %d ns)" % (name, our_ns, jfr_ns))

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


def main():
    java, library, classes, jni_dir, jfc, reader_dir, work = sys.argv[1:8]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs  # noqa: E402

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    recording = os.path.join(work, "run.jfr")
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "--enable-native-access=ALL-UNNAMED", "-Djava.library.path=" + jni_dir,
           "-XX:StartFlightRecording=filename=%s,settings=%s,dumponexit=true" % (recording, jfc),
           "-agentpath:%s=alloceach=10,monitors,quiet,tmpdir=%s" % (library, work),
           "-cp", classes, "RecordingApp", work]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "the program exits normally (status %d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "the JNI checker printed no warning")
    if failures:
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
    check_monitors(first, second, results, jfr_events(jfr_tool, recording, "jdk.JavaMonitorEnter"),
                   jfr_events(jfr_tool, recording, "jdk.JavaMonitorWait"))
    java_work = os.path.join(work, "java-alloc")
    os.makedirs(java_work)
    check_java_allocations(cs, java, library, classes, jni_dir, java_work)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
