#!/usr/bin/env python3
"""End-to-end test of CPU sampling on a real JVM.

SamplingApp runs under the agent with "sampling": worker threads spend three
times as long in heavyA as in heavyB, a sleeper thread waits in
Thread.sleep, and a class of a dropped class loader unloads. The snapshot it
captures is read back with the snapshot reader; the program itself reports
the class-loading rows and the control natives' answers as the agent's own
natives give them.

Usage: e2e_sampling.py JAVA LIBRARY CLASSES UNLOAD_CLASSES READER_DIR WORK_DIR
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def main():
    java, library, classes, unload_classes, reader_dir, work = sys.argv[1:7]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xlog:class+unload=info:file=%s" % os.path.join(work, "unload.log"),
           "-agentpath:%s=sampling,quiet,tmpdir=%s" % (library, work), "-cp", classes,
           "SamplingApp", work, "4", unload_classes]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "the program exits normally (status %d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "the JNI checker printed no warning")
    if failures:
        sys.exit(1)
    results = dict(line.rstrip("\n").split("=", 1) for line in open(os.path.join(work, "results.txt")))

    expect(int(results["status"]) & 12 == 4, "sampling runs from start-up (status %s)" % results["status"])
    expect(results["capture"] == "null", "the snapshot is captured (%s)" % results["capture"])
    snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))

    # Call tree and CPU times of the workers.
    threads = snap.threads()
    workers = [t for t in threads if t["name"].startswith("Worker-")]
    expect(len(workers) == 4, "four worker threads recorded")
    frames = snap.tables.get(8, {})
    times = {"heavyA": 0, "heavyB": 0, "work": 0}
    parents_ok = True
    root_total = 0
    for w in workers:
        tree = snap.call_tree(w["indexForTFI"])
        root_total += sum(t for d, _, _, t, _ in tree if d == 0)
        for _, fid, name, t, _ in tree:
            for method in times:
                if name.startswith("SamplingApp.%s(" % method):
                    times[method] += t
                    if method != "work":
                        parent = snap.method_name(frames[frames[fid]["parent"]]["method"])
                        parents_ok &= parent.startswith("SamplingApp.work(")
    expect(parents_ok, "heavyA and heavyB hang below SamplingApp.work in the call tree")
    ratio = times["heavyA"] / max(times["heavyB"], 1)
    own_ratio = int(results["ownCpuA"]) / max(int(results["ownCpuB"]), 1)
    # Stacks are taken at safepoints (GetAllStackTraces), so where a thread
    # stops depends on where the JIT put its safepoint polls: the sampled
    # split can lean toward one loop by a third either way. A sample charged
    # to the wrong frame would be off far more than that.
    expect(0.6 * own_ratio <= ratio <= 1.6 * own_ratio,
           "heavyA : heavyB = %.2f sampled, %.2f by the threads' own CPU clocks (about 3)" % (ratio, own_ratio))
    expect(times["work"] >= times["heavyA"] + times["heavyB"],
           "a caller's time covers its callees' (work %.0f ms)" % (times["work"] / 1e6))
    cpu = int(results["workerCpuNs"])
    expect(0.75 * cpu <= root_total <= 1.1 * cpu,
           "sampled CPU %.0f ms against the threads' own %.0f ms" % (root_total / 1e6, cpu / 1e6))

    # The wait-method rule: the sleeper is charged nothing.
    sleeper = [t for t in threads if t["name"] == "Sleeper"]
    expect(len(sleeper) == 1, "the sleeper thread is recorded")
    # The rule looks at the innermost frame only: where Thread.sleep is a
    # leaf (up to JDK 17) it is charged nothing; newer JDKs sleep in a native
    # helper below it, which is not on the built-in wait list.
    sleeper_tree = snap.call_tree(sleeper[0]["indexForTFI"])
    kids = snap.children()
    leaf_sleeps = [fid for _, fid, name, _, _ in sleeper_tree
                   if name.startswith("java.lang.Thread.sleep(") and not kids.get(fid)]
    sleep_frames = [fid for fid, row in frames.items()
                    if snap.method_name(row["method"]).startswith("java.lang.Thread.sleep(") and not kids.get(fid)]
    expect(not leaf_sleeps, "Thread.sleep as the innermost frame is charged nothing (%d such frames)"
           % len(sleep_frames))
    sleeper_total = sum(t for d, _, _, t, _ in sleeper_tree if d == 0)
    expect(sleeper_total < 0.25e9, "the sleeper is charged its few ms of CPU, not its 4 s of sleep (%.1f ms)"
           % (sleeper_total / 1e6))
    agent = [t for t in threads if t["name"].startswith("CVPAgent-")]
    expect(all(not snap.call_tree(t["indexForTFI"]) for t in agent), "agent threads are never sampled")

    # Class loading, through the agent's natives and in the snapshot.
    unloaded = results["unloaded"] == "true"
    expect(int(results["classLoadingTable"]) >= 32, "the class-loading table exists")
    expect(int(results.get("loaded.thread", "0")) > 0, "the load row names its thread")
    table = snap.table("Class Loading")
    rows = [r for r in table.values() if r.get("stamp", 0) > 0]
    names = [(snap.string(r["Class"]), snap.string(r["Loaded or Unloaded"])) for r in rows]
    expect(("unload.Unloadable", "loaded") in names, "the snapshot holds the load row")
    expect(("SamplingApp", "loaded") in names, "and the application's own class")
    if unloaded:
        expect("unloaded.thread" in results and results["unloaded.thread"] == "0",
               "the unload row was flushed by the capture, without a thread")
        expect(("unload.Unloadable", "unloaded") in names, "the snapshot holds the unload row")
    else:
        print("note: the VM kept the dropped class loader; unload rows not checked")

    # Control natives.
    for key, want in [("startWhileSampling", "false"), ("stopSampling", "2"), ("stopAgain", "0"),
                      ("refuseCountsOnly", "(mode & ProfilingModes::CPU_TIMES_BIT) != 0 (8, 0)"),
                      ("refuseMonitors", "(mode & ~ProfilingModes::CPU_PROFILING) == 0 (172, 0)"),
                      ("startSamplingJ2EE", "true"), ("stopSamplingJ2EE", "2"),
                      ("enableStackTelemetry", "false"), ("recordEach", "0"),
                      ("frequentBefore", "false"), ("frequentOpen", "true"), ("frequentClosed", "false"),
                      ("absurdRow", "-1")]:
        expect(results.get(key) == want, "%s = %s (expected %s)" % (key, results.get(key), want))
    expect(int(results["statusSamplingJ2EE"]) & 44 == 36, "mode 36 is sampling with J2EE")

    if failures:
        print("FAILED: %d check(s)" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
