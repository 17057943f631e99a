#!/usr/bin/env python3
"""End-to-end test of snapshot writing on a real JVM.

Runs SnapshotApp under the agent with -Xcheck:jni and checks, with the
snapshot reader, what it wrote: snapshot files and their numbers, thread
rows, instance counts against the JVM's own class histogram, the table
stream's "only changes since the stamp" rule, refused stream requests, and
(check "calltree") the call tree of the known workload.

Usage: e2e_snapshots.py CHECK JAVA LIBRARY CLASSES READER_DIR WORK_DIR
Exit status 77 means skipped (CPU sampling is not running in this agent).
"""

import glob
import os
import re
import shutil
import stat
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def run_app(java, library, classes, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "exit"))
    cmd = [java, "-Xcheck:jni", "-Xmx256m", "--add-opens", "java.base/sun.nio.ch=ALL-UNNAMED",
           "-agentpath:%s=sampling,onexit=snapshot,debug=sampling,quiet,dir=%s" % (library, os.path.join(work, "exit")),
           "-cp", classes, "SnapshotApp", work, "2"]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0, "the test program exits normally (status %d)" % proc.returncode)
    expect("WARNING" not in out, "the JNI checker printed no warning")
    results = {}
    with open(os.path.join(work, "results.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            results[key] = value
    # Which samples the agent charged to which thread (debug=sampling).
    results["agentLog"] = proc.agent_log
    return results


def histogram_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*\d+:\s+(\d+)\s+(\d+)\s+(\S+)", line)
            if m:
                counts[m.group(3)] = (int(m.group(1)), int(m.group(2)))
    return counts


def check_files(cs, work, results):
    expect(results["capture1"] == "null" and results["capture2"] == "null", "both captures succeed")
    expect(results["captureBad"] == "Cannot open file to write snapshot: No such file or directory",
           "a missing directory is reported with the system's reason")
    first = cs.read_snapshot(os.path.join(work, "first.snapshot"))
    second = cs.read_snapshot(os.path.join(work, "second.snapshot"))
    exits = glob.glob(os.path.join(work, "exit", "*.snapshot"))
    expect(len(exits) == 1, "one snapshot written at exit")
    at_exit = cs.read_snapshot(exits[0])
    # Two captures with progress records (numbers 5 and 7) come between.
    numbers = [first.number, second.number] + [cs.read_snapshot(os.path.join(work, name)).number
                                               for name in ("progress.snapshot", "noprogress.snapshot")]
    numbers.append(at_exit.number)
    expect(numbers == [1, 3, 5, 7, 9], "the agent's snapshots are numbered 1, 3, 5, ... (%s)" % numbers)
    for path in [os.path.join(work, "first.snapshot"), exits[0]]:
        mode = stat.S_IMODE(os.stat(path).st_mode)
        expect(mode == 0o600, "%s is owner-only (mode %o)" % (os.path.basename(path), mode))
    for snap in (first, at_exit):
        expect(snap.flags & 0x200 and not snap.flags & 1, "flags 0x%x: 0x200 set, no heap dump" % snap.flags)
        expect(12 not in snap.tables, "the allocator table is never written")
        builtin = [t for t in snap.table_order if t < 19]
        expect(builtin == [t for t in range(19) if t != 12], "all other built-in tables, ascending")
    names = {t["name"] for t in first.threads()}
    expect({"main", "Burner"} <= names, "thread rows for main and Burner (%s)" % sorted(names))
    return first


def check_progress(work):
    with open(os.path.join(work, "progress.bin"), "rb") as f:
        data = f.read()
    expect(len(data) > 0 and len(data) % 16 == 0, "progress records arrive whole (%d bytes)" % len(data))
    records = [struct.unpack(">qii", data[i:i + 16]) for i in range(0, len(data), 16)]
    expect(all(m == 123456789 and k == 100600 for m, k, _ in records), "every record carries the two markers")
    percents = [p for _, _, p in records]
    expect(percents[0] == 5 and percents[-1] == 99 and percents == sorted(set(percents)),
           "percentages rise from 5 to 99 (%s)" % percents)
    expect(os.path.getsize(os.path.join(work, "noprogress.bin")) == 0, "flag 0x800 sends no progress record")


def check_user_table(cs, first, work, results):
    if results["userTable"].startswith("unavailable"):
        print("note: user-table natives not available: " + results["userTable"])
        return
    table_id = int(results["userTable"])
    table = first.user_tables.get(table_id)
    expect(table is not None and table.name == "E2E probe", "the user table's description is in the snapshot")
    rows = [r for r in first.tables[table_id].values() if r["stamp"] > 0]
    expect(len(rows) == 1 and rows[0]["value"] == 4242, "its row is read back with its value")
    with open(os.path.join(work, "stream1.bin"), "rb") as f:
        tables, _ = cs.parse_stream(f.read(), first.user_tables)
    expect(dict(tables).get(table_id) == first.tables[table_id], "the stream carries the same user-table rows")


def check_instance_counts(first, work):
    names = [first.string(r["classSid"]) for r in first.table("instancecounts").values() if r["stamp"] > 0]
    expect(len(names) > 100 and len(names) == len(set(names)),
           "one instance-count row per class after two concurrent first gatherings (%d rows)" % len(names))
    histogram = histogram_counts(os.path.join(work, "histogram.txt"))
    counts = first.instance_counts()
    for name, expected in [("SnapshotApp$MarkerSmall", 1234), ("SnapshotApp$MarkerLarge", 567)]:
        expect(counts.get(name, (0, 0))[0] == expected,
               "%s: %d instances counted (%s)" % (name, expected, counts.get(name)))
        expect(counts[name] == histogram.get(name),
               "%s matches the JVM's histogram %s" % (name, histogram.get(name)))


def check_streams(cs, first, work, results):
    with open(os.path.join(work, "stream1.bin"), "rb") as f:
        data1 = f.read()
    with open(os.path.join(work, "stream2.bin"), "rb") as f:
        data2 = f.read()
    tables1, used1 = cs.parse_stream(data1, first.user_tables)
    expect(used1 == len(data1), "the first stream ends with -1 and nothing after it")
    ids = [t for t, _ in tables1]
    expect([t for t in ids if t < 19] == [t for t in range(19) if t != 12], "the stream holds the chosen tables")
    tables2, used2 = cs.parse_stream(data2, first.user_tables)
    expect(used2 == len(data2), "the second stream ends with -1 and nothing after it")
    stamps = [abs(r["stamp"]) for _, rows in tables2 for r in rows.values()]
    expect(stamps and all(s > 3 for s in stamps), "the second stream holds only rows changed since stamp 3 (%d rows)"
           % len(stamps))
    # Each stream gathers instance counts anew; a class's row is restamped
    # only when its count or size changed since the previous gathering.
    t1, t2 = dict(tables1)[7], dict(tables2)[7]
    resent = [rid for rid, r in t2.items()
              if rid in t1 and (r["count"], r["bytes"]) == (t1[rid]["count"], t1[rid]["bytes"])]
    expect(len(t2) < len(t1) and not resent,
           "only instance-count rows whose values changed are sent again (%d of %d)" % (len(t2), len(t1)))
    with open(os.path.join(work, "stream3.bin"), "rb") as f:
        tables3, _ = cs.parse_stream(f.read(), first.user_tables)
    expect([t for t, _ in tables3] == ids and all(len(rows) == 0 for _, rows in tables3),
           "a reader at the newest stamp gets every chosen table with no rows")
    t2 = dict(tables2)
    notes = list(t2[10].values())
    strings = {rid: r["body"] for rid, r in t2[0].items()}
    expect(len(notes) == 1 and notes[0]["value"] == 77 and strings.get(notes[0]["textSid"]) == "between streams",
           "the note added between the streams is in the second one, with its text")
    for key in ("refuseBound", "refuseShort", "refuseNull"):
        expect(results[key].startswith("java.lang.IllegalArgumentException"), "%s: %s" % (key, results[key]))
    expect(results["allocatorMask"] == "accepted", "a mask naming the allocator table is served without it")
    expect(results["findSnapshot"] == "true", "findSnapshot finds the note")


def check_data_natives(first, results):
    expect(results["generation"] == "1", "the first generation has id 1")
    gens = first.table("generation")
    expect(gens.get(1, {}).get("generation") == 5 and
           first.string(gens[1]["descriptionSid"]) == "after the markers",
           "the generation row holds the value and the description")
    tele = [r for r in first.table("tele").values() if r["stamp"] > 0]
    expect(len(tele) == 1 and [tele[0]["c%d" % i] for i in range(1, 13)] == list(range(100, 112)),
           "one telemetry sample with the Java side's columns 1 to 12")
    row = tele[0]
    ext = first.table("tele_ext")
    expect(row["c16"] == 2 and [ext[row["c17"] + k]["value"] for k in range(2)] == [7, 8],
           "the sample's two extension rows follow its columns 16 and 17")
    states = first.table("threadstate")
    main_trn = [t["trn"] for t in first.threads() if t["name"] == "main"][0]
    sampled = [states[row["c15"] + k]["trn"] for k in range(max(row["c14"], 0))]
    expect(row["c14"] >= 1 and main_trn in sampled,
           "stack telemetry (on by default) gave the sample its thread-state rows (%d)" % row["c14"])
    props = first.table("properties")
    expect(props[0]["value"] == 11 and props[1]["value"] == 12, "property values stored by position")
    expect(results["teleShort"] == "java.lang.IllegalArgumentException",
           "a telemetry sample of 16 values is refused with an exception")
    expect(results["propertyNegative"] == "java.lang.RuntimeException",
           "a negative property row is refused with an exception")
    for row in ("7fffff00", "7fffffff", "7ffffeff", "100000"):
        expect(results["propertyRow" + row] == "java.lang.RuntimeException",
               "property row 0x%s, which no caller was given, is refused with the same exception" % row)


def check_call_tree(first, results):
    status = int(results.get("status", "0") or 0)
    if not status & 4:
        print("SKIP: CPU sampling is not running in this agent (status %d)" % status)
        sys.exit(SKIP)
    burner = [t for t in first.threads() if t["name"] == "Burner"][0]
    tree = first.call_tree(burner["indexForTFI"])
    total = sum(t for d, _, _, t, _ in tree if d == 0)
    hot = [t for _, _, name, t, _ in tree if name.startswith("SnapshotApp.burnCpu")]
    # Only captures that find the thread on a CPU charge it: on a busy
    # machine few of them do (and, rarely, none).
    counts = re.findall(r'sampled thread "Burner": (\d+) charged', results["agentLog"])
    expect(len(counts) == 1, "the agent logged the Burner thread's samples")
    charged = int(counts[0])
    if charged == 0:
        print("note: no capture found the Burner thread on a CPU; the machine is very busy")
        expect(total == 0, "a thread never found on a CPU has no CPU time")
        return
    expect(total > 0, "the Burner thread has CPU time (%.0f ms from %d samples)" % (total / 1e6, charged))
    expect(hot and hot[0] > 0.8 * total, "SnapshotApp.burnCpu holds the Burner thread's time")


def check_oome(cs, java, library, classes, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    snapshot = os.path.join(work, "after-oome.snapshot")
    cmd = [java, "-Xcheck:jni", "-Xmx32m", "-XX:+HeapDumpOnOutOfMemoryError", "-XX:HeapDumpPath=" + work,
           "-agentpath:%s=quiet" % library, "-cp", classes, "OomeApp", snapshot]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0, "the program exits normally after its OutOfMemoryError")
    expect("WARNING" not in out, "the JNI checker printed no warning")
    pid = re.search(r"pid (\d+)", out).group(1)
    dump = os.path.join(work, "java_pid%s.hprof" % pid)
    expect(os.path.exists(dump), "the VM wrote its heap dump")
    notes = cs.read_snapshot(snapshot).snapshot_notes()
    expect((dump, 273) in notes, "the dump is noted with value 273 (%s)" % notes)


# What the test programs plant where a snapshot is to go: the key of their
# answer, the name, how the answer names it, and whether it is still what was
# planted (the programs make the FIFO 0640, the device 0600 with the null
# device's numbers, the link to victim.txt).
PLANTED = (
    ("symlink", "linked.snapshot", "a symbolic link",
     lambda st, p: stat.S_ISLNK(st.st_mode) and os.readlink(p) == os.path.join(os.path.dirname(p), "victim.txt")),
    ("fifo", "fifo.snapshot", "a FIFO", lambda st, p: stat.S_ISFIFO(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o640),
    ("device", "device.snapshot", "a device",
     lambda st, p: stat.S_ISCHR(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600
     and (os.major(st.st_rdev), os.minor(st.st_rdev)) == (1, 3)),
)


def check_front_end(cs, java, library, classes, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The front end loads the library itself (System.load, a restricted method on newer VMs).
    cmd = [java, "-Xcheck:jni", "--enable-native-access=ALL-UNNAMED", "-Dcvp.library=" + library,
           "-cp", os.path.join(classes, "frontend"),
           "FrontEndSnapshotApp", work]
    proc = javarun.run(cmd, timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "WARNING" not in out, "the front-end program runs cleanly under -Xcheck:jni")
    results = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    expect(results["write1"] == "null" and results["write2"] == "null", "both writes succeed")
    expect(results["writeBad"] == "Cannot open file to write snapshot: No such file or directory",
           "a missing directory is reported with the system's reason")
    expect(results["unknownHandle"] == "java.lang.RuntimeException", "an unknown database handle is refused")
    first = cs.read_snapshot(os.path.join(work, "fe1.snapshot"))
    second = cs.read_snapshot(os.path.join(work, "fe2.snapshot"))
    expect((first.number, second.number) == (0, 1), "the front end's snapshots are numbered 0, 1")
    expect((first.session, first.db_time, second.session, second.db_time) == ("front end", 1234567, "", 7654321),
           "session names and times as the front end passed them")
    expect(first.flags == 0x201, "flag 1 of a front-end database is kept, with no heap dump written")
    expect(first.user_tables[32].name == "Probe rows" and first.table_order[-1] == 32, "the user table is written")
    mode = stat.S_IMODE(os.stat(os.path.join(work, "fe1.snapshot")).st_mode)
    expect(mode == 0o600, "the file is owner-only (mode %o)" % mode)
    # Anything but a file at the path is refused, never replaced, written
    # through or waited on.
    for key, name, what, same in PLANTED:
        key = "write" + key.capitalize()
        if results.get(key, "").startswith("skipped: "):
            print("SKIPPED, not judged: %s: %s" % (key, results[key]))
            continue
        path = os.path.join(work, name)
        expect(results[key] == "Cannot open file to write snapshot: %s is %s, not a file" % (path, what),
               "%s: refused, naming %s (%s)" % (key, what, results[key]))
        expect(same(os.lstat(path), path), "%s: %s is left as it was" % (key, what))
    with open(os.path.join(work, "victim.txt")) as f:
        expect(f.read() == "precious", "the planted link's target was not written")


def check_telemetry_trimming(cs, java, library, classes, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    snapshot = os.path.join(work, "telemetry.snapshot")
    # One hour at one sample per 100 s: a limit of 36 samples. With
    # withdebugger the capture suspends no thread and still writes the file.
    cmd = [java, "-Xcheck:jni",
           "-agentpath:%s=quiet,withdebugger,telemetrylimit=1,telemetryperiod=100000" % library,
           "-cp", classes, "TelemetryApp", snapshot, "400"]
    proc = javarun.run(cmd, timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "WARNING" not in out and "captured: null" in out,
           "400 samples stored and captured cleanly")
    snap = cs.read_snapshot(snapshot)
    tele = {i: r for i, r in snap.table("tele").items() if r["stamp"] > 0}
    # Trimming looks at every 20th sample; at 300 the bound 300 - 36 = 264
    # first reaches past the first chunk, which goes as a whole.
    expect(sorted(tele) == list(range(256, 400)), "samples 0 to 255 were trimmed, 256 to 399 kept")
    expect(all(r["c1"] == i for i, r in tele.items()), "each kept sample holds its own values")
    ext = {i for i, r in snap.table("tele_ext").items() if r["stamp"] > 0}
    expect(ext == set(range(256, 400)), "the trimmed samples' extension rows went with them")


def check_capture_at_shutdown(cs, java, library, classes, work):
    # A daemon thread captures snapshots in a loop while main returns: the VM
    # refuses the capture's JVMTI calls once it is shutting down, which must
    # end that capture, never the process. The moment of the race varies, so
    # the program runs several times.
    runs = 10
    for run in range(runs):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "exit"))
        cmd = [java, "-Xcheck:jni",
               "-agentpath:%s=quiet,sampling,onexit=snapshot,dir=%s" % (library, os.path.join(work, "exit")),
               "-cp", classes, "CaptureRaceApp", "exit", work]
        proc = javarun.run(cmd, timeout=60)
        out = proc.stdout.decode("utf-8", "replace")
        if proc.returncode != 0 or "WARNING" in out:
            print(out)
        expect(proc.returncode == 0, "run %d of %d exits with status 0 (status %d)" % (run + 1, runs, proc.returncode))
        expect("WARNING" not in out, "run %d: the JNI checker printed no warning" % (run + 1))


def check_capture_with_many_threads(cs, java, library, classes, work):
    # Each suspended thread is held across the whole capture; with a hundred
    # threads the JNI checker sees whether the references fit their frame.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    waiters = 100
    cmd = [java, "-Xcheck:jni", "-agentpath:%s=quiet" % library, "-cp", classes, "CaptureRaceApp", "threads", work,
           str(waiters)]
    proc = javarun.run(cmd, timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "captured: null" in out, "the capture with %d extra threads succeeds" % waiters)
    expect("WARNING" not in out, "the JNI checker printed no warning")
    snap = cs.read_snapshot(os.path.join(work, "threads.snapshot"))
    names = [t["name"] for t in snap.threads()]
    expect(sum(1 for n in names if n.startswith("Waiter-")) == waiters, "every waiting thread is in the snapshot")


def parse_step(results, key):
    """A bounded step's "<ms> ms: <answer>" as (ms, answer); fails on "stuck"."""
    value = results.get(key, "")
    m = re.match(r"(\d+) ms: (.*)$", value)
    expect(m is not None, "%s finished by itself (%s)" % (key, value))
    return int(m.group(1)), m.group(2)


def check_hostile_io(cs, java, library, classes, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A file-size limit stands in for a full disk: only the last capture,
    # grown past it on purpose, exceeds it.
    limit_mb, grown_mb = 16, 24
    cmd = ["prlimit", "--fsize=%d" % (limit_mb << 20), java, "-Xcheck:jni", "-Xmx256m",
           "--add-opens", "java.base/sun.nio.ch=ALL-UNNAMED", "-agentpath:%s=quiet" % library,
           "-cp", classes, "HostileIoApp", work, str(grown_mb)]
    try:
        proc = javarun.run(cmd, timeout=280)
    except subprocess.TimeoutExpired:
        fail("the program hung (a stalled receiver or a planted FIFO held the agent)")
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "HostileIoApp done" in out, "the program ends normally (status %d)"
           % proc.returncode)
    expect("WARNING" not in out, "the JNI checker printed no warning")
    results = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    # The stream fails after the agent's idle timeout, which its error names.
    stream_ms, stream = parse_step(results, "stream")
    m = re.match(r"java.lang.RuntimeException: table stream not sent: the receiver took nothing for (\d+) s$", stream)
    expect(m is not None, "a reader that stops reading fails the stream with an error (%s)" % stream)
    timeout_ms = int(m.group(1)) * 1000
    expect(timeout_ms <= stream_ms <= 4 * timeout_ms + 30000,
           "the stream gave up after its idle timeout (%d ms, timeout %d ms)" % (stream_ms, timeout_ms))
    load_ms, load = parse_step(results, "load")
    expect(load == "loaded 50" and load_ms < timeout_ms // 2,
           "classes load while the stream waits (%d ms for 50 classes, stream timeout %d ms)" % (load_ms, timeout_ms))

    progress_ms, progress = parse_step(results, "progress")
    expect(progress == "null" and progress_ms < 2 * timeout_ms,
           "a capture whose progress receiver reads nothing ends normally (%d ms)" % progress_ms)
    expect(cs.read_snapshot(os.path.join(work, "progress.snapshot")).number > 0, "and its snapshot is whole")

    for key, name, what, same in PLANTED + (("directory", "directory.snapshot", "a directory",
                                              lambda st, p: stat.S_ISDIR(st.st_mode) and not os.listdir(p)),):
        if results.get(key, "").startswith("skipped: "):
            print("SKIPPED, not judged: %s: %s" % (key, results[key]))
            continue
        ms, answer = parse_step(results, key)
        path = os.path.join(work, name)
        expect(answer == "Cannot open file to write snapshot: %s is %s, not a file" % (path, what)
               and ms < timeout_ms, "capture to %s is refused at once, naming it (%d ms: %s)" % (what, ms, answer))
        expect(same(os.lstat(path), path), "%s is left as it was" % what)
    with open(os.path.join(work, "victim.txt")) as f:
        expect(f.read() == "precious", "the link's target was not written")

    _, too_large = parse_step(results, "toolarge")
    expect(too_large == "File too large", "a capture past the file-size limit reports it in English (%s)" % too_large)
    with open(os.path.join(work, "toolarge.snapshot"), "rb") as f:
        expect(f.read() == b"OLD SNAPSHOT", "the earlier file at the target is left as it was")
    leftovers = [n for n in os.listdir(work) if n.endswith(".incomplete")]
    expect(not leftovers, "no temporary file is left behind (%s)" % leftovers)


def main():
    check, java, library, classes, reader_dir, work = sys.argv[1:7]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs
    special = {"oome": check_oome, "frontend": check_front_end, "telemetry": check_telemetry_trimming,
               "shutdown": check_capture_at_shutdown, "threads": check_capture_with_many_threads,
               "hostile": check_hostile_io}
    if check in special:
        special[check](cs, java, library, classes, work)
        print("PASS")
        return
    results = run_app(java, library, classes, work)
    first = check_files(cs, work, results)
    if check == "calltree":
        check_call_tree(first, results)
    else:
        check_instance_counts(first, work)
        check_user_table(cs, first, work, results)
        check_progress(work)
        check_data_natives(first, results)
        check_streams(cs, first, work, results)
    print("PASS")


if __name__ == "__main__":
    main()
