#!/usr/bin/env python3
"""End-to-end test of CPU sampling on a real JVM.

SamplingApp runs under the agent with "sampling": worker threads spend three
times as long in heavyA as in heavyB, a sleeper thread waits in
Thread.sleep, and a class of a dropped class loader unloads. The snapshot it
captures is read back with the snapshot reader; the program itself reports
the class-loading rows and the control natives' answers as the agent's own
natives give them.

The program runs oversubscribed on purpose, pinned with taskset to two CPUs
beside busy loops pinned to the same two, and then as it is. The sampled
split must hold in both; how close it must come follows from the number of
samples the agent charged (it logs them with debug=sampling): a busy
machine, loaded by this test or by anything else, charges fewer, and runs
are repeated and pooled until there are enough or the runs run out.

Usage: e2e_sampling.py JAVA LIBRARY CLASSES UNLOAD_CLASSES READER_DIR WORK_DIR
"""

import math
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []

SECONDS = 4
# Short periods give more samples to judge the split by.
SAMPLING_PERIOD_MS = 10
BUSY_LOOPS = 2
# Runs are repeated (their samples pooled) until this many samples were
# charged, or MAX_RUNS were made: a busy machine charges fewer per run.
TARGET_SAMPLES = 400
MAX_RUNS = 4
# Stacks are taken at safepoints (GetAllStackTraces), so where a thread
# stops depends on where the JIT put its safepoint polls: the sampled heavyA
# share may lean from the measured one by this much whatever the number of
# samples. With the statistical room of the 1,600 samples an idle machine
# gives, a 3:1 split may come out between 2.05 and 4.8, no wider than before
# samples were counted.
SAFEPOINT_ROOM = 0.035
SIGMAS = 4


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def busy_loop_command(cpus, seconds):
    loop = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n" % seconds
    return ["taskset", "-c", cpus, sys.executable, "-c", loop]


def run_program(java, library, classes, unload_classes, work, cpus=None):
    """Runs SamplingApp (pinned to cpus beside BUSY_LOOPS busy loops, when
    given); returns (results, charged and off-CPU sample counts of the
    workers) or None when the run failed."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xlog:class+unload=info:file=%s" % os.path.join(work, "unload.log"),
           "-agentpath:%s=sampling,samplingperiod=%d,debug=sampling,quiet,tmpdir=%s"
           % (library, SAMPLING_PERIOD_MS, work), "-cp", classes,
           "SamplingApp", work, str(SECONDS), unload_classes]
    loops = []
    if cpus is not None:
        cmd = ["taskset", "-c", cpus] + cmd
        # Bounded on their own too, should this script die before killing them.
        loops = [subprocess.Popen(busy_loop_command(cpus, 300), stdout=subprocess.DEVNULL)
                 for _ in range(BUSY_LOOPS)]
    try:
        proc = javarun.run(cmd, timeout=240)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "the program exits normally (status %d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "the JNI checker printed no warning")
    if proc.returncode != 0 or "E2E-DONE" not in out:
        return None
    results = dict(line.rstrip("\n").split("=", 1) for line in open(os.path.join(work, "results.txt")))
    counts = re.findall(r'sampled thread "Worker-\d+": (\d+) charged, (\d+) off a CPU', proc.agent_log)
    expect(len(counts) == 4, "the agent logged the samples of the four workers")
    charged = sum(int(c) for c, _ in counts)
    off_cpu = sum(int(o) for _, o in counts)
    print("worker samples: %d charged, %d off a CPU" % (charged, off_cpu))
    return results, charged, off_cpu


def worker_times(snap, what):
    """The workers' call trees: CPU charged to heavyA, heavyB, work and in
    all; checks that heavyA and heavyB hang below work."""
    threads = snap.threads()
    workers = [t for t in threads if t["name"].startswith("Worker-")]
    expect(len(workers) == 4, "%s: four worker threads recorded" % what)
    frames = snap.tables.get(8, {})
    times = {"heavyA": 0, "heavyB": 0, "work": 0, "all": 0}
    parents_ok = True
    for w in workers:
        tree = snap.call_tree(w["indexForTFI"])
        times["all"] += sum(t for d, _, _, t, _ in tree if d == 0)
        for _, fid, name, t, _ in tree:
            for method in ("heavyA", "heavyB", "work"):
                if name.startswith("SamplingApp.%s(" % method):
                    times[method] += t
                    if method != "work":
                        parent = snap.method_name(frames[frames[fid]["parent"]]["method"])
                        parents_ok &= parent.startswith("SamplingApp.work(")
    expect(parents_ok, "%s: heavyA and heavyB hang below SamplingApp.work in the call tree" % what)
    return times


def pooled_runs(cs, java, library, classes, unload_classes, work, what, cpus=None):
    """Runs the program until TARGET_SAMPLES samples were charged (at most
    MAX_RUNS times) and pools what the runs measured; returns the pool and the
    last run's results and snapshot, or None when a run failed."""
    pool = {"heavyA": 0, "heavyB": 0, "work": 0, "all": 0, "ownCpuA": 0, "ownCpuB": 0, "workerCpuNs": 0,
            "charged": 0, "offCpu": 0, "runs": 0}
    while pool["runs"] < MAX_RUNS and pool["charged"] < TARGET_SAMPLES:
        run_work = os.path.join(work, "run%d" % pool["runs"])
        run = run_program(java, library, classes, unload_classes, run_work, cpus)
        if run is None:
            return None
        results, charged, off_cpu = run
        expect(results["capture"] == "null", "%s: the snapshot is captured (%s)" % (what, results["capture"]))
        snap = cs.read_snapshot(os.path.join(run_work, "sampling.snapshot"))
        for key, value in worker_times(snap, what).items():
            pool[key] += value
        for key in ("ownCpuA", "ownCpuB", "workerCpuNs"):
            pool[key] += int(results[key])
        pool["charged"] += charged
        pool["offCpu"] += off_cpu
        pool["runs"] += 1
    return pool, results, snap


def check_split(pool, what):
    """The pooled heavyA:heavyB split against the workers' own CPU clocks,
    callers covering callees, and the CPU total."""
    charged = pool["charged"]
    # Each charged sample puts one thread's interval on heavyA or on heavyB,
    # with the odds of the CPU the thread spent in each: the sampled heavyA
    # share is a binomial estimate from that many samples, around the share
    # the threads measured themselves (plus the safepoint room).
    own_ratio = pool["ownCpuA"] / max(pool["ownCpuB"], 1)
    own_share = heavy_a_share(own_ratio)
    share = pool["heavyA"] / max(pool["heavyA"] + pool["heavyB"], 1)
    sigma = math.sqrt(own_share * (1 - own_share) / max(charged, 1))
    room = SAFEPOINT_ROOM + SIGMAS * sigma
    lo, hi = max(own_share - room, 0.0), min(own_share + room, 1.0)
    ratio = pool["heavyA"] / max(pool["heavyB"], 1)
    if charged < TARGET_SAMPLES:
        print("note: %s: the machine is busy; %d runs charged %d samples only, the split is judged on those"
              % (what, pool["runs"], charged))
    expect(lo <= share <= hi,
           "%s: heavyA : heavyB = %.2f sampled, %.2f by the threads' own CPU clocks; from %d charged samples "
           "the ratio may lie between %.2f and %s" % (what, ratio, own_ratio, charged, lo / (1 - lo),
                                                     "%.2f" % (hi / (1 - hi)) if hi < 1 else "any"))
    expect(pool["work"] >= pool["heavyA"] + pool["heavyB"],
           "%s: a caller's time covers its callees' (work %.0f ms)" % (what, pool["work"] / 1e6))
    # Intervals of threads found off a CPU are dropped, so the sampled total
    # is the threads' own CPU thinned by about the share of samples charged
    # (a bit more: a thread on a CPU at a capture ran more than average); the
    # intervals vary, and a sum of few of them varies the more.
    cpu = pool["workerCpuNs"]
    kept = charged / max(charged + pool["offCpu"], 1)
    floor = max(0.75 - SIGMAS / math.sqrt(max(charged, 1)), 0.0)
    expect(floor * kept * cpu <= pool["all"] <= 1.1 * cpu,
           "%s: sampled CPU %.0f ms against the threads' own %.0f ms, %.0f%% of the samples charged"
           % (what, pool["all"] / 1e6, cpu / 1e6, 100 * kept))


def heavy_a_share(ratio):
    return ratio / (1.0 + ratio)


def two_cpus():
    """Two of the CPUs this test may use; runs of the test for other JDKs,
    started at the same time, mostly get other pairs."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        return str(cpus[0])
    first = 2 * (os.getpid() % (len(cpus) // 2))
    return "%d,%d" % (cpus[first], cpus[first + 1])


def main():
    java, library, classes, unload_classes, reader_dir, work = sys.argv[1:7]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs

    # Oversubscribed: four workers, a sleeper and the JVM's own threads on two
    # CPUs with BUSY_LOOPS busy loops. Most captures then find a worker off a
    # CPU, preempted where the scheduler stopped it.
    cpus = two_cpus()
    what = "on CPUs %s with %d busy loops" % (cpus, BUSY_LOOPS)
    pooled = pooled_runs(cs, java, library, classes, unload_classes, os.path.join(work, "oversubscribed"), what, cpus)
    if pooled is None:
        sys.exit(1)
    check_split(pooled[0], what)

    pooled = pooled_runs(cs, java, library, classes, unload_classes, os.path.join(work, "unpinned"), "unpinned")
    if pooled is None:
        sys.exit(1)
    pool, results, snap = pooled
    check_split(pool, "unpinned")
    expect(int(results["status"]) & 12 == 4, "sampling runs from start-up (status %s)" % results["status"])
    threads = snap.threads()
    frames = snap.tables.get(8, {})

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
