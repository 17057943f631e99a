#!/usr/bin/env python3
"""End-to-end tests: what allocation recording and the class-loading table
keep for objects and classes that die stays bounded, and looking for them
does not hold the program up (BoundedRecordingApp, alloceach=1, -Xcheck:jni).

  churn       the program allocates small objects as fast as it can,
              keeping the last 1,000, until the VM has made a number of
              young collections: once the sweeps have caught up with it,
              its resident memory stays flat, and the rows of recorded
              objects the agent keeps live (debug=sweeps) stay within
              what a few young collections meet, however many it recorded.
              A machine too busy for the program to reach those
              collections in time skips the judgement of its memory.
  classes     25,000 classes, each in a loader of its own, every 10th kept
              and the rest unloaded, then a snapshot: at the default limit
              the "Class Loading" table holds 20,000 rows and the snapshot
              and the log say how many were not kept; with the limit raised
              every load and every unload the VM made is there, and no kept
              class is listed as unloaded.
  collecting  3,000 live classes beside a thread calling System.gc()
              without pause: no allocation of the program waits seconds for
              the agent's look for unloaded classes, and the process ends
              soon after main (the exit snapshot's look among it).

Usage: e2e_bounded_recording.py churn|classes|collecting JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_support"))
import javarun  # noqa: E402
from checks import expect, finish, skip  # noqa: E402

APP = "BoundedRecordingApp"
LIVE = re.compile(r"sweep of young allocation rows: \d+ looked at, \d+ freed, \d+ us CPU, (\d+) live, "
                  r"(\d+) surviving, after (\d+) collections")


def agent(args, options):
    return "-agentpath:%s=%s,tmpdir=%s,dir=%s" % (args.library, options, args.work, args.work)


def java(args, *rest):
    return [args.java, "-Xcheck:jni"] + list(rest)


# The churn: the young generation's size, and the collections it runs for.
# A recorded object's row goes back after the first collection that ends
# after its recording, so the rows live peak at about one young
# generation's objects plus those recorded while the sweep asks about
# them: that peak, and with it resident memory, is reached by the second
# collection (CHURN_WARM), later in seconds on busy CPUs but not later in
# collections. The program allocates until CHURN_COLLECTIONS collections,
# or CHURN_BOUND_S seconds on a machine too busy to get there.
CHURN_YOUNG_MB = 16
CHURN_WARM = 2
CHURN_COLLECTIONS = 10
CHURN_BOUND_S = 60
# Resident memory is flat when it stays within CHURN_FLAT_MB of where a
# stretch of at least CHURN_PLATEAU collections begins: about twice the
# most it rose from the second collection to the last, 0 to 11 MB in 17
# runs on both JDKs (8 CPUs that other work kept at a load of 13 to 25,
# some runs beside 12 or 16 more busy loops or beside 150 other end-to-end
# tests). Where rows are not given back it rises by 17 to 21 MB a
# collection (the sweep that asked about every row in every round: 416 ->
# 580 MB from collection 2 to 10 on JDK 17, 422 -> 555 MB on JDK 25) or by
# 36 MB (no sweep: 445 -> 736 MB): both fail here, as would anything that
# leaks more than 6 MB a collection.
CHURN_FLAT_MB = 24
CHURN_PLATEAU = 4


def plateau(readings, warm, flat_mb):
    """The earliest reading, once warm collections have ended, after which
    resident memory stays within flat_mb of it: its index, or None.
    readings: (ms, collections, allocations, rss MB) in order."""
    for i, (_, collections, _, rss) in enumerate(readings):
        if collections >= warm and max(r[3] for r in readings[i:]) <= rss + flat_mb:
            return i
    return None


def churn(args):
    # The heap touched in full at start: resident memory then grows only by
    # what the JVM and the agent allocate besides.
    proc = javarun.run(java(args, "-Xms256m", "-Xmx256m", "-Xmn%dm" % CHURN_YOUNG_MB, "-XX:+UseG1GC",
                            "-XX:+AlwaysPreTouch", agent(args, "alloceach=1,quiet,debug=sweeps"), "-cp", args.classes,
                            APP, "churn", str(CHURN_COLLECTIONS), str(CHURN_BOUND_S)), timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0, "the churn program ends with status 0 (got %d)" % proc.returncode)
    readings = [tuple(int(x) for x in m) for m in
                re.findall(r"^at (\d+) collections (\d+) allocs (\d+) rss (\d+)$", out, re.M)]
    ended = re.search(r"^allocs (\d+) collections (\d+)$", out, re.M)
    if not readings or not ended:
        expect(False, "the program printed its readings:\n" + out[-2000:])
        return
    allocs, collections = int(ended.group(1)), int(ended.group(2))
    by_collection = {}
    for _, c, _, rss in readings:
        by_collection.setdefault(c, rss)
    print("resident memory (MB) at the first reading after each collection: %s; %d objects recorded in %.1f s"
          % (" ".join("%d:%d" % kv for kv in sorted(by_collection.items())), allocs, readings[-1][0] / 1000.0))
    start = plateau(readings, CHURN_WARM, CHURN_FLAT_MB)
    spans = readings[-1][1] - readings[start][1] if start is not None else 0
    if spans >= CHURN_PLATEAU:
        first, last = readings[start], max(readings[start:], key=lambda r: r[3])
        expect(True, "resident memory stays flat once the sweeps have caught up: within %d MB from collection %d "
               "(%d MB) to collection %d (at most %d MB), over %d objects recorded"
               % (CHURN_FLAT_MB, first[1], first[3], readings[-1][1], last[3], readings[-1][2] - first[2]))
    elif collections >= CHURN_COLLECTIONS:
        after = [r[3] for r in readings if r[1] >= CHURN_WARM]
        expect(False, "resident memory stays flat once the sweeps have caught up: in %d collections, no stretch of "
               "%d from collection %d on where it stays within %d MB (%d MB at collection %d, %d MB at %d)"
               % (collections, CHURN_PLATEAU, CHURN_WARM, CHURN_FLAT_MB, after[0] if after else 0, CHURN_WARM,
                  readings[-1][3], readings[-1][1]))
    else:
        skip("only %d collections of %d in %d s, on a machine this busy: resident memory is judged over %d "
             "collections from collection %d on" % (collections, CHURN_COLLECTIONS, CHURN_BOUND_S, CHURN_PLATEAU,
                                                     CHURN_WARM))
    lines = LIVE.findall(proc.agent_log)
    expect(bool(lines), "debug=sweeps says how many rows live")
    if not lines:
        return
    live, surviving, _ = (int(x) for x in lines[-1])
    print("at the agent's last report %d rows live, %d surviving" % (live, surviving))
    # What a young collection can meet: the young generation full of
    # long[1] (24 bytes each). Rows of objects recorded since the last
    # collection live until the next, and those of the last collection's
    # dead until the sweep's turn: a couple of young generations' worth.
    per_young = CHURN_YOUNG_MB * 1024 * 1024 // 24
    expect(live <= 3 * per_young + 10000,
           "rows live (%d) stay within three young generations of objects (%d), of %d recorded"
           % (live, 3 * per_young, allocs))
    expect(surviving <= 100000, "few rows survive a collection (%d; the program keeps 1,000)" % surviving)


def class_rows(args, snapshot):
    sys.path.insert(0, args.reader)
    import cvpsnapshot  # noqa: E402
    snap = cvpsnapshot.read_snapshot(snapshot)
    rows = [(snap.string(r["Class"]), snap.string(r["Loaded or Unloaded"]))
            for r in snap.table("Class Loading").values() if r["stamp"] > 0]
    dropped = None
    t = snap.tables.get(14, {})
    for row in t.values():
        if row["stamp"] > 0 and snap.string(row["nameSid"]) == "cvp.rows.dropped.Class Loading":
            dropped = row["value"]
    return rows, dropped


def classes(args):
    count, keep_each = 25000, 10
    kept = {"gen.Gen%d" % i for i in range(0, count, keep_each)}
    for label, options in (("default limit", ""), ("limit raised", ",probetablelengthlimit=200000")):
        snapshot = os.path.join(args.work, "classes-%s.snapshot" % label.replace(" ", "-"))
        proc = javarun.run(java(args, "-Xmx512m", agent(args, "quiet" + options), "-cp", args.classes, APP,
                                "classes", str(count), str(keep_each), snapshot), timeout=300)
        out = proc.stdout.decode("utf-8", "replace")
        unloaded = re.search(r"^unloaded (\d+)$", out, re.M)
        expect(proc.returncode == 0 and os.path.exists(snapshot) and unloaded is not None,
               "%s: the program ends with status 0 and a snapshot (%s)" % (label, out[-1500:]))
        if not os.path.exists(snapshot) or unloaded is None:
            continue
        vm_unloaded = int(unloaded.group(1))
        rows, dropped = class_rows(args, snapshot)
        gen_loaded = {name for name, event in rows if name.startswith("gen.") and event == "loaded"}
        gen_unloaded = [name for name, event in rows if name.startswith("gen.") and event == "unloaded"]
        print("%s: %d rows (%d program classes loaded, %d unloaded; the VM unloaded %d); dropped %s"
              % (label, len(rows), len(gen_loaded), len(gen_unloaded), vm_unloaded, dropped))
        expect(not (set(gen_unloaded) & kept), "%s: no class still loaded is listed as unloaded" % label)
        expect(len(gen_unloaded) == len(set(gen_unloaded)), "%s: each class unloads once" % label)
        if options:
            expect(len(gen_loaded) == count, "%s: every load of the program's classes is a row" % label)
            # The VM's count of all classes unloaded while the program
            # collected, nearly all of them its own.
            expect(len(gen_unloaded) == vm_unloaded and vm_unloaded >= count - len(kept) - 10,
                   "%s: every unload the VM made is a row (%d of %d; %d dropped)"
                   % (label, len(gen_unloaded), vm_unloaded, count - len(kept)))
            expect(dropped is None, "%s: no row dropped" % label)
        else:
            expect(len(rows) == 20000, "%s: the table holds its limit of 20,000 rows (%d)" % (label, len(rows)))
            total = count + vm_unloaded
            expect(dropped is not None and dropped >= total - 20000,
                   "%s: the snapshot counts the rows not kept (%s, at least %d)" % (label, dropped, total - 20000))
            expect('table "Class Loading" is full: it keeps at most 20000 rows' in proc.agent_log,
                   "%s: the log says the table is full" % label)
            reader = subprocess.run([sys.executable, os.path.join(args.reader, "cvpsnap.py"), snapshot],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            expect(re.search(r"^ +[\d,]+  Class Loading$", reader.stdout, re.M) is not None
                   and "Rows not kept" in reader.stdout, "%s: the reader shows the rows not kept" % label)


def collecting(args):
    live_classes, seconds = 3000, 3
    command = java(args, "-Xmx512m", agent(args, "alloceach=1,quiet,debug=sweeps"), "-cp", args.classes, APP,
                   "collecting", str(live_classes), str(seconds))
    proc = javarun.run(command, timeout=300)
    ended = time.time()
    out = proc.stdout.decode("utf-8", "replace")
    allocs = re.search(r"^allocs (\d+) classes \d+ longestGapMs (\d+)$", out, re.M)
    done = re.search(r"^done (\d+)$", out, re.M)
    expect(proc.returncode == 0 and allocs is not None and done is not None,
           "the program ends with status 0 (%s)" % out[-1500:])
    if allocs is None or done is None:
        return
    gap_ms = int(allocs.group(2))
    exit_s = ended - int(done.group(1)) / 1000.0
    print("%s allocations in %d s, the longest gap between two %d ms; the process ended %.2f s after main"
          % (allocs.group(1), seconds, gap_ms, exit_s))
    # Each recorded allocation enters the VM, which holds it there while a
    # collection is pending, and the loop keeps one pending: the program
    # records a few allocations a collection (about 20 ms each here), and its
    # gaps are a few collections long (below 100 ms on two idle CPUs). The
    # look for unloaded classes that held ourLock over a JNI call per class,
    # each waiting for a collection, held the program up for the whole look:
    # a minute and more with 3,000 classes.
    expect(gap_ms < 5000, "no allocation waits 5 s or more for the agent (%d ms)" % gap_ms)
    expect(exit_s < 20, "the process ends within 20 s of main's end (%.1f s; the look for unloaded classes at "
                        "exit gives up after 2 s)" % exit_s)


class Args:
    pass


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    args = Args()
    what, args.java, args.library, args.classes, args.reader, args.work = sys.argv[1:]
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    {"churn": churn, "classes": classes, "collecting": collecting}[what](args)
    finish()
