#!/usr/bin/env python3
"""End-to-end test of CPU sampling on a real JVM.

SamplingApp runs under the agent with "sampling": worker threads spend three
times as long in heavyA as in heavyB. Its snapshot is read back with the
snapshot reader; the agent logs each thread's charged, off-CPU and carried
samples (debug=sampling).

Mode "full" runs the program oversubscribed on purpose: four workers, a
sleeper, a thread that burns a little CPU and then blocks in a read, and the
JVM's own threads, pinned with taskset to two CPUs beside two busy loops.
There the capture finds most threads off a CPU, and what it samples is no
fair picture of where their CPU went, so the split is printed, not judged.
What the design promises there is checked: the call tree's shape, the
threads, the wait-method rule, the log's counts; and, in the same run, the
class-loading rows and the control natives' answers. The CPU figures (no
CPU charged where a thread stood blocked in native code, the workers' and
the blocker's CPU charged, no more than they used, most of it) are judged
when the two CPUs ran nothing but the test's own work; with work from
outside on them as well they are reported, and the test ends skipped.

Mode "split" judges the sampled split, on runs where every worker has a CPU
of its own: as many workers as the usable CPUs allow with one to spare, and
CTest runs the test with nothing of the suite beside it. A run whose workers
got less than their CPUs anyway, or whose spare CPU other work kept busy
(load from outside the suite), is reported, not judged; the test is skipped
when no run could be judged.

Mode "pinned" is a one-CPU machine: two workers that make almost no system
calls, pinned with taskset to one CPU. The sampler then runs only while no
worker does and never finds one on a CPU; the hot method must still get
most of the charged time, and the charged time most of the workers' CPU:
judged when the CPU ran nothing but the test's JVM, reported otherwise.

Mode "callers": short threads that call into the agent all the time (an
exception event at every throw) and end between two passes. A capture that
finds one waiting for the agent (for the lock the pass holds) stands in the
middle of its Java code: its interval is charged there, not carried as one
found in a system call of its own would be (carried, it waited for a capture
that seldom came before the thread ended, and was lost).

Mode "handlers": threads that throw and catch an exception at the bottom of
a deep stack, which the agent's exception handlers read at every throw: most
of their CPU is the agent's. The sampler books it under the agent's event
frame below the method that threw, not as that method's self time.

Mode "lives": every thread is charged all the CPU it used while sampling
ran, from its start to its end, however short it lived. Short threads, one
after another, each ending within a period or two, beside a thread that
lives through them, at the default period; then two threads for the whole
run, at a period longer than one of them lives. Their own CPU clocks are
the truth; the threads that ended before any pass placed their CPU show
under a frame of the root that says so. Where the samples placed the CPU,
and how much of the short threads' CPU was charged, are judged only when
no other work kept the CPUs busy (the test runs alone in the suite);
otherwise they are reported, and the test ends skipped.

Usage: e2e_sampling.py full|split|pinned|callers|handlers|lives JAVA LIBRARY CLASSES UNLOAD_CLASSES READER_DIR WORK_DIR
"""

import math
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "snapshot_reader"))
import cpus  # noqa: E402
import cvpsnap  # noqa: E402
import cvpviews  # noqa: E402
import javarun  # noqa: E402

failures = []

SECONDS = 4
# Short periods give more samples to judge the split by.
SAMPLING_PERIOD_MS = 10
BUSY_LOOPS = 2
OVERSUBSCRIBED_WORKERS = 4
# Split runs are repeated (their samples pooled) until this many samples
# were charged, or MAX_RUNS were made.
TARGET_SAMPLES = 400
MAX_RUNS = 4
# A machine loaded from outside the suite seldom frees up within a minute:
# the test stops trying after this many runs that could not be judged.
GIVE_UP_AFTER = 2
# Stacks are taken at safepoints (GetAllStackTraces), so where a thread
# stops depends on where the JIT put its safepoint polls: the sampled heavyA
# share may lean from the measured one by this much whatever the number of
# samples: with a CPU for each worker, runs of 1 and 4 workers leaned by up
# to 0.034 beyond their binomial spread.
SAFEPOINT_ROOM = 0.035
SIGMAS = 4
# In a judged run at least this share of the workers' samples find them on
# a CPU: with a CPU for each worker and a free one for the sampler, 0.98 to
# 1.00 did; work from outside (up to cpus.OUTSIDE_LOAD) may take the free
# CPU at some captures, and the sampler then preempts a worker.
MIN_ON_CPU_SHARE = 0.5
# Every interval of a worker is charged (the one after its last pass by
# its ThreadEnd); before that was so, all but the one before its first
# capture and the one after its last (and one carried past its last): 0.98
# to 0.995 of the workers' CPU were charged in bench/sampling/contention.sh
# on 1 CPU, on 2 CPUs with 4 workers, and beside 4 busy loops.
MOST_CPU_CHARGED = 0.75
PINNED_WORKERS = 2
# The hot method's share of the workers' charged time on one CPU: heavyA
# takes three quarters of their CPU by their own clocks, the rest goes to
# heavyB and a little to their loop and clock reads. Six pinned runs on
# JDK 17 and 25 gave heavyA 0.72 to 0.75 of the charged time, and charged
# 0.994 to 0.998 of the workers' CPU (against MOST_CPU_CHARGED).
HOT_SHARE = 0.5
CALLERS = 4
# The callers' samples that carried their interval: only a capture in the
# clock reading they make every 256 calls, or in the VM's own natives, may
# (0 to 8 of 95 to 150 in ten runs on JDK 17 and 25, free and pinned to 2
# CPUs; on 2 CPUs shared with two busy loops, as when the suite runs beside
# it, 2 to 20 of 144 to 183 in 24 runs, and 21 of 161 once in a 2-CPU run of
# the whole suite: a preempted thread is stopped in those natives more
# often, with this build and the one before it alike; 24 of 116 once in a
# 2-CPU run of the suite from a clean clone, where the other tests beside it
# kept the CPUs busy); before a wait for the agent was charged where it
# stands, 64 to 72 % of them did.
CALLERS_MOST_CARRIED = 0.2
# Each caller uses 150 ms of CPU; since a thread is charged from its start
# and its ThreadEnd charges its last interval, 0.998 to 1.000 of it in 4
# runs on 2 CPUs (2 beside two busy loops). When the intervals before its
# first capture and after its last were lost, 0.91 to 0.95 in the runs
# above (0.41 to 0.92 before a wait for the agent was charged where it
# stands).
CALLERS_MOST_CPU_CHARGED = 0.6
# Mode "lives": threads that use 8 ms of CPU each, one after another, at the
# default period of 20 ms, beside one that lives through them; then two
# threads for the whole run at a period longer than one of them lives.
LIVES_SHORT_THREADS = 100
PAIR_PERIOD_MS = 500
# Where the short threads' CPU was placed, against what shortWork itself
# used of it (its own clock read as it starts and as it ends): a new
# thread's start in the VM, before shortWork, costs 0.3 to 0.5 ms of CPU on
# idle CPUs and 1 to 2 ms, now and then 5 or more, where the suite's other
# tests keep 30 to 40 threads ready on 8 CPUs. Judged only without load
# from outside (the test runs alone): both JDKs, 16 runs on 8 and on 2
# CPUs, shortWork got 0.995 to 1.047 of its own CPU (the start's CPU goes
# with a thread's first sample, mostly in shortWork) and, with the frame
# of threads ended between samples, 1.035 to 1.048. Under the suite's load
# (50 runs, not judged): 0.70 to 1.12 and 1.06 to 1.17, more threads ending
# before the sampler's thread got a CPU to look at them. The build before
# the young threads' looks: 0.36 on shortWork, 0.67 for phaseA below.
LIVES_ON_METHOD = 0.85
LIVES_PLACED = 0.90
# Mode "phases": 20 ms of CPU in phaseA, then 10 ms in phaseB, a thread
# after the other; judged without load from outside, as the placement
# above. Each phase's share of its own CPU: alone, both JDKs, 16 runs on 8
# and on 2 CPUs, phaseA 0.97-1.00, phaseB 0.98-1.03; 14 runs at
# load 14-30, two at a time: phaseA 0.96-1.04, phaseB 0.85-1.04 (a look
# that comes late under load leaves the end of phaseB to phaseA's last
# sample); while the stretch before each sample went whole to the frame it
# found (JDK 17, 3 runs): phaseA 0.67-0.77, phaseB 1.06-1.38.
PHASE_THREADS = 40
PHASE_MOST = 1.15
PHASE_A_LEAST = 0.85
PHASE_B_LEAST = 0.70
ENDED_FRAME = cvpviews.ENDED_BETWEEN_SAMPLES_FRAME
# What the blocker's exit may add to its charge beyond its last reading of
# its own clock (see the blocker's check): about twice the most seen.
BLOCKER_EXIT_NS = 3e6
# Every thread is charged its CPU from the end of its ThreadStart to the
# start of its ThreadEnd, whatever the load; what its own clock counts
# besides is the VM's setting up of the thread before its start. Alone on
# 8 and on 2 CPUs (both JDKs, 16 runs) the short threads were charged 0.974
# to 0.993 of their CPU, the long thread, alpha and beta 1.000 of theirs.
# Where other work keeps the CPUs busy, starting a thread costs the VM more:
# beside two whole test runs (7 runs, this build and the one before alike)
# 0.948 to 0.965; beside the suite's other tests, 30 to 40 threads ready on
# 8 CPUs, 0.935 to 0.971 in 49 of 50 runs and once 0.850, when one thread
# used about 95 ms of CPU before shortWork that no row got (not explained;
# in an earlier such run that time was charged, to the thread's start);
# at a load of 20 to 30 on 8 CPUs from outside the suite, 0.888 once. So
# the short threads' part is judged only without load from outside (the
# long threads' whatever the load). The bound leaves twice the usual part;
# a lost start reading or end charge costs a short thread a sample's
# interval or more, a quarter of its CPU and up.
LIVES_MOST_CPU = 0.90


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run_program(java, library, classes, unload_classes, work, workers, mode, placement=None, prefix="Worker-",
                period_ms=SAMPLING_PERIOD_MS, names=None):
    """Runs SamplingApp (through placement, a pinned_beside_busy_loops, when
    given) sampling every period_ms (None: the default period); returns
    (results, {thread name: (charged, off a CPU, carried)}) or None when the
    run failed. names: the threads whose samples the agent must log, by
    default prefix and 0 to workers - 1."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xlog:class+unload=info:file=%s" % os.path.join(work, "unload.log"),
           "-agentpath:%s=sampling,%sdebug=sampling,quiet,tmpdir=%s"
           % (library, "" if period_ms is None else "samplingperiod=%d," % period_ms, work), "-cp", classes,
           "SamplingApp", work, str(SECONDS), unload_classes, str(workers), mode]
    if placement is not None:
        cmd = placement.command(cmd)
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "the program exits normally (status %d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "the JNI checker printed no warning")
    if proc.returncode != 0 or "E2E-DONE" not in out:
        return None
    results = dict(line.rstrip("\n").split("=", 1) for line in open(os.path.join(work, "results.txt")))
    counts = {name: (int(c), int(o), int(k)) for name, c, o, k
              in re.findall(r'sampled thread "([^"]+)": (\d+) charged, (\d+) off a CPU, (\d+) carried',
                            proc.agent_log)}
    if names is None:
        names = ["%s%d" % (prefix, i) for i in range(workers)]
    logged = sorted(n for n in counts if n in names or n.startswith(prefix))
    expect(logged == sorted(names), "the agent logged the samples of the %d threads %s... (%d logged)"
           % (len(names), names[0], len(logged)))
    charged, off_cpu, carried = worker_counts(counts)
    print("worker samples: %d charged, %d off a CPU, %d carried" % (charged, off_cpu, carried))
    return results, counts


def worker_counts(counts):
    """The workers' samples: (charged, found off a CPU, carried)."""
    rows = [v for n, v in counts.items() if n.startswith("Worker-")]
    return tuple(sum(row[i] for row in rows) for i in range(3))


def worker_times(snap, what, count):
    """The workers' call trees: CPU charged to heavyA, heavyB, work and in
    all; checks that heavyA and heavyB hang below work."""
    threads = snap.threads()
    workers = [t for t in threads if t["name"].startswith("Worker-")]
    expect(len(workers) == count, "%s: %d worker threads recorded" % (what, count))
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


def split_text(times, own_ratio):
    sampled = "%.2f" % (times["heavyA"] / times["heavyB"]) if times["heavyB"] else "-- (no heavyB sample)"
    return "heavyA : heavyB = %s sampled, %.2f by the threads' own CPU clocks" % (sampled, own_ratio)


def heavy_a_share(ratio):
    return ratio / (1.0 + ratio)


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
    expect(lo <= share <= hi, "%s: %s; from %d charged samples the ratio may lie between %.2f and %s"
           % (what, split_text(pool, own_ratio), charged, lo / (1 - lo),
              "%.2f" % (hi / (1 - hi)) if hi < 1 else "any"))
    # With a CPU each the workers are charged nearly every interval (0.98 to
    # 0.996 of their own CPU was measured on 1 and 4 workers); no interval
    # is charged twice.
    cpu = pool["workerCpuNs"]
    expect(0.9 * cpu <= pool["all"] <= cpu + pool["workers"] * 1e6,
           "%s: sampled CPU %.0f ms against the threads' own %.0f ms" % (what, pool["all"] / 1e6, cpu / 1e6))


def split_runs(cs, java, library, classes, unload_classes, work):
    """Mode "split": runs with a CPU for every worker, pooled until
    TARGET_SAMPLES samples were charged (at most MAX_RUNS runs); runs whose
    workers did not get their CPUs are reported and left out."""
    workers = cpus.threads_with_a_cpu_each(OVERSUBSCRIBED_WORKERS)
    what = "%d worker(s) on %d usable CPUs" % (workers, len(cpus.usable_cpus()))
    pool = {"heavyA": 0, "heavyB": 0, "work": 0, "all": 0, "ownCpuA": 0, "ownCpuB": 0, "workerCpuNs": 0,
            "charged": 0, "offCpu": 0, "runs": 0, "workers": 0}
    for run in range(MAX_RUNS):
        if pool["charged"] >= TARGET_SAMPLES or (pool["runs"] == 0 and run >= GIVE_UP_AFTER):
            break
        run_work = os.path.join(work, "run%d" % run)
        with cpus.OutsideLoad() as outside:
            ran = run_program(java, library, classes, unload_classes, run_work, workers, "split")
        if ran is None:
            return
        results, counts = ran
        expect(results["capture"] == "null", "%s: the snapshot is captured (%s)" % (what, results["capture"]))
        snap = cs.read_snapshot(os.path.join(run_work, "sampling.snapshot"))
        times = worker_times(snap, what, workers)
        expect(times["work"] >= times["heavyA"] + times["heavyB"],
               "%s: a caller's time covers its callees' (work %.0f ms)" % (what, times["work"] / 1e6))
        share = cpus.cpu_share(int(results["workerCpuNs"]), int(results["workerWallNs"]))
        own_ratio = int(results["ownCpuA"]) / max(int(results["ownCpuB"]), 1)
        charged, off_cpu, carried = worker_counts(counts)
        conditions = "the workers had %.2f of a CPU each, other work kept %.2f CPUs busy" % (share, outside.cpus_busy)
        if share < cpus.OWN_CPU_SHARE or outside.cpus_busy > cpus.OUTSIDE_LOAD:
            print("note: run %d not judged: %s; %s" % (run + 1, conditions, split_text(times, own_ratio)))
            continue
        print("run %d: %s; %s" % (run + 1, conditions, split_text(times, own_ratio)))
        # With a CPU for each worker and one for the sampler, a capture finds
        # a worker on its CPU unless the VM's own threads took it just then.
        on_cpu = charged - (off_cpu - carried)
        expect(on_cpu >= MIN_ON_CPU_SHARE * (charged + carried),
               "%s: the captures found the workers on a CPU (%d of %d samples)"
               % (what, on_cpu, charged + carried))
        for key, value in times.items():
            pool[key] += value
        for key in ("ownCpuA", "ownCpuB", "workerCpuNs"):
            pool[key] += int(results[key])
        pool["charged"] += charged
        pool["offCpu"] += off_cpu
        pool["runs"] += 1
        pool["workers"] += workers
    if failures:
        return
    if pool["runs"] == 0:
        print("SKIP: in no run had every worker a CPU of its own and the sampler one beside them; the split is "
              "judged only where they do")
        sys.exit(cpus.SKIP)
    check_split(pool, "%s, %d run(s)" % (what, pool["runs"]))


def check_oversubscribed(snap, results, counts, what, placement, unjudged):
    """What the design promises on a crowded machine; the CPU figures only
    where the placement's CPUs ran the test's work alone (added to
    unjudged otherwise)."""
    times = worker_times(snap, what, OVERSUBSCRIBED_WORKERS)
    expect(times["work"] >= times["heavyA"] + times["heavyB"],
           "%s: a caller's time covers its callees' (work %.0f ms)" % (what, times["work"] / 1e6))
    own_ratio = int(results["ownCpuA"]) / max(int(results["ownCpuB"]), 1)
    share = cpus.cpu_share(int(results["workerCpuNs"]), int(results["workerWallNs"]))
    print("note: %s, not judged: the workers had %.2f of a CPU each; %s"
          % (what, share, split_text(times, own_ratio)))
    # Each charged interval is one stretch of a thread's own CPU clock and no
    # stretch is charged twice; a capture after a worker's last reading of
    # its clock adds at most that worker's last few microseconds.
    cpu = int(results["workerCpuNs"])
    charged = ("%s: most of the workers' CPU is charged, and no more than they used (%.0f ms of their %.0f ms)"
               % (what, times["all"] / 1e6, cpu / 1e6))
    if placement.judged(charged, unjudged):
        expect(MOST_CPU_CHARGED * cpu <= times["all"] <= cpu + OVERSUBSCRIBED_WORKERS * 1e6, charged)

    # The blocker is found blocked in its read at nearly every capture, with
    # the CPU of its last burn not yet charged. Found off a CPU in native
    # code, its interval is carried to the next capture that finds it in
    # Java code: burning, or in the Java code of its read path, or in its
    # exit; where that is, is printed. A capture that finds it on a CPU in
    # the native read (waking up) charges the one interval since the
    # previous pass there. So the native read itself gets little, and no
    # more is charged than the blocker used, up to its end: a thread is
    # charged to its end, so the few steps of its exit after its last
    # reading of its clock are charged too (1.6 ms once, on two CPUs beside
    # busy loops with the whole suite running; nothing over its reading in
    # the runs here otherwise).
    blocker = [t for t in snap.threads() if t["name"] == "Blocker"]
    expect(len(blocker) == 1, "%s: the blocker thread is recorded" % what)
    if blocker:
        tree = snap.call_tree(blocker[0]["indexForTFI"])
        kids = snap.children()
        total = sum(t for d, _, _, t, _ in tree if d == 0)
        burned = sum(t for _, _, name, t, _ in tree if name.startswith("SamplingApp.burn("))
        in_read = sum(t for _, fid, name, t, _ in tree if ".read0(" in name and not kids.get(fid))
        used = int(results["blockerCpuNs"])
        print("note: %s: of the blocker's %.1f ms of CPU, %.1f ms are charged where it burned them, %.1f ms in its "
              "native read and %.1f ms elsewhere" % (what, used / 1e6, burned / 1e6, in_read / 1e6,
                                                     (total - burned - in_read) / 1e6))
        blocker_charged = ("%s: the blocker's native read is charged %.1f ms, and all its frames %.1f ms, of its "
                           "%.1f ms of CPU" % (what, in_read / 1e6, total / 1e6, used / 1e6))
        if placement.judged(blocker_charged, unjudged):
            expect(in_read <= 0.25 * used and total <= used + BLOCKER_EXIT_NS, blocker_charged)

    # The log's counts: one line per thread; a thread lives through at most
    # one pass per half period (the shortest wait); the blocker is charged
    # only at the captures that find it burning.
    passes = SECONDS * 1000 // (SAMPLING_PERIOD_MS // 2) + 50
    for name in ["Worker-%d" % i for i in range(OVERSUBSCRIBED_WORKERS)] + ["Blocker", "Sleeper"]:
        charged, off, carried = counts.get(name, (-1, -1, -1))
        expect(0 <= charged + carried <= passes and carried <= off,
               "%s: %s's samples logged: %d charged, %d off a CPU, %d carried (at most %d passes)"
               % (what, name, charged, off, carried, passes))
    charged, off, carried = counts.get("Blocker", (0, 0, 0))
    carried_text = ("%s: the blocker's interval was carried at least as often as charged (%d, %d)"
                    % (what, carried, charged))
    if placement.judged(carried_text, unjudged):
        expect(carried >= charged, carried_text)


def pinned_run(cs, java, library, classes, unload_classes, work):
    """Mode "pinned": the workers and the whole JVM on one CPU."""
    placement = cpus.pinned_beside_busy_loops(cpus.one_cpu(), 0)
    what = "%d workers pinned to CPU %s" % (PINNED_WORKERS, placement.cpus)
    with placement:
        ran = run_program(java, library, classes, unload_classes, work, PINNED_WORKERS, "pinned", placement)
    print("note: other work kept %.2f CPUs busy on CPU %s" % (placement.outside.cpus_busy, placement.cpus))
    if ran is None:
        return
    results, counts = ran
    expect(results["capture"] == "null", "%s: the snapshot is captured (%s)" % (what, results["capture"]))
    snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))
    times = worker_times(snap, what, PINNED_WORKERS)
    cpu = int(results["workerCpuNs"])
    own_ratio = int(results["ownCpuA"]) / max(int(results["ownCpuB"]), 1)
    share = cpus.cpu_share(cpu, int(results["workerWallNs"]))
    print("note: the workers had %.2f of a CPU each; %s" % (share, split_text(times, own_ratio)))
    unjudged = []
    charged = ("%s: most of the workers' CPU is charged, and no more than they used (%.0f ms of their %.0f ms)"
               % (what, times["all"] / 1e6, cpu / 1e6))
    if placement.judged(charged, unjudged):
        expect(MOST_CPU_CHARGED * cpu <= times["all"] <= cpu + PINNED_WORKERS * 1e6, charged)
    hot = ("%s: the hot method gets most of the charged time (heavyA %.0f ms of %.0f ms)"
           % (what, times["heavyA"] / 1e6, times["all"] / 1e6))
    if placement.judged(hot, unjudged):
        expect(times["heavyA"] >= HOT_SHARE * times["all"], hot)
    skip_unjudged(unjudged, "CPU %s" % placement.cpus)


def callers_run(cs, java, library, classes, unload_classes, work):
    """Mode "callers"."""
    unjudged = []
    with cpus.OutsideLoad() as outside:
        ran = run_program(java, library, classes, unload_classes, work, CALLERS, "callers", prefix="Caller-")
    if ran is None:
        return
    results, counts = ran
    expect(results["capture"] == "null", "the snapshot is captured (%s)" % results["capture"])
    snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))
    charged = used = 0
    for thread in snap.threads():
        if thread["name"].startswith("Caller-"):
            charged += sum(t for d, _, _, t, _ in snap.call_tree(thread["indexForTFI"]) if d == 0)
            used += int(results[thread["name"]])
    samples = sum(c + k for n, (c, _, k) in counts.items() if n.startswith("Caller-"))
    carried = sum(k for n, (_, _, k) in counts.items() if n.startswith("Caller-"))
    # How often a capture finds a caller preempted in those natives grows
    # with the work beside it: judged only on CPUs of the test's own.
    carried_text = "callers: a wait for the agent is charged where it stands (%d of %d samples carried)" % (
        carried, samples)
    if outside.judged(carried_text, unjudged):
        expect(carried <= CALLERS_MOST_CARRIED * samples, carried_text)
    expect(CALLERS_MOST_CPU_CHARGED * used <= charged <= used + CALLERS * 1e6,
           "callers: most of their CPU is charged, and no more than they used (%.0f ms of their %.0f ms)"
           % (charged / 1e6, used / 1e6))
    skip_unjudged(unjudged, "the CPUs")


THROWERS = 2
AGENT_EVENT_FRAME = cvpviews.AGENT_EVENT_WORK_FRAME
# What of the time at the throw is throwAndCatch's own (the VM's throw and
# catch, which the exception events slow down, and its own bytecodes) and
# what the agent's frame gets: 0.24 to 0.35 self, 0.65 to 0.76 in the
# agent's frame, in eight runs on JDK 17 and 25 pinned to 2 CPUs, four of
# them beside a second run and a busy loop on the same CPUs; before the
# handlers' time was booked apart, all of it (1.00) was self time.
THROWER_SELF_SHARE = 0.6
AGENT_SHARE = 0.4


def handlers_run(cs, java, library, classes, unload_classes, work):
    """Mode "handlers"."""
    ran = run_program(java, library, classes, unload_classes, work, THROWERS, "handlers", prefix="Thrower-")
    if ran is None:
        return
    results, counts = ran
    expect(results["capture"] == "null", "the snapshot is captured (%s)" % results["capture"])
    snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))
    frames = snap.tables.get(8, {})
    kids = snap.children()
    total = site = site_self = agent = elsewhere = 0
    for thread in snap.threads():
        if not thread["name"].startswith("Thrower-"):
            continue
        tree = snap.call_tree(thread["indexForTFI"])
        times = {fid: t for _, fid, _, t, _ in tree}
        total += sum(t for d, _, _, t, _ in tree if d == 0)
        for _, fid, name, t, _ in tree:
            if name.startswith("SamplingApp.throwAndCatch("):
                site += t
                site_self += t - sum(times.get(k, 0) for k in kids.get(fid, []))
            elif name.startswith(AGENT_EVENT_FRAME):
                parent = snap.method_name(frames[frames[fid]["parent"]]["method"])
                if parent.startswith("SamplingApp.throwAndCatch("):
                    agent += t
                else:
                    elsewhere += t
    used = sum(int(results["Thrower-%d" % i]) for i in range(THROWERS))
    print("throwers: %.0f ms of CPU used, %.0f ms charged; throwAndCatch %.0f ms, of it %.0f ms self and %.0f ms "
          "in the agent's handlers; the agent's frame elsewhere %.0f ms"
          % (used / 1e6, total / 1e6, site / 1e6, site_self / 1e6, agent / 1e6, elsewhere / 1e6))
    expect(agent > 0, "the handlers' time is booked under the agent's event frame below throwAndCatch")
    expect(site_self <= THROWER_SELF_SHARE * site,
           "throwAndCatch's self time is its own, not the handlers' (%.0f ms of its %.0f ms; at most %.2f)"
           % (site_self / 1e6, site / 1e6, THROWER_SELF_SHARE))
    expect(agent >= AGENT_SHARE * site,
           "the agent's frame gets most of the time spent at the throw (%.0f ms of %.0f ms; at least %.2f)"
           % (agent / 1e6, site / 1e6, AGENT_SHARE))
def thread_totals(snap):
    """{thread name: CPU charged to the roots of its call tree}."""
    return {t["name"]: sum(time for d, _, _, time, _ in snap.call_tree(t["indexForTFI"]) if d == 0)
            for t in snap.threads() if t["indexForTFI"]}


def method_time(snap, method):
    """CPU charged to the method's frames on every thread (never recursive here)."""
    total = 0
    for t in snap.threads():
        if t["indexForTFI"]:
            total += sum(time for _, _, name, time, _ in snap.call_tree(t["indexForTFI"]) if method in name)
    return total


def lives_run(cs, java, library, classes, unload_classes, work):
    """Mode "lives": short threads at the default period, then two long
    threads at a long one."""
    unjudged = []
    with cpus.OutsideLoad() as outside:
        ran = run_program(java, library, classes, unload_classes, work, LIVES_SHORT_THREADS, "lives", prefix="Short-",
                          period_ms=None, names=["Long"] + ["Short-%d" % i for i in range(LIVES_SHORT_THREADS)])
    if ran is not None:
        results = ran[0]
        expect(results["capture"] == "null", "lives: the snapshot is captured (%s)" % results["capture"])
        snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))
        totals = thread_totals(snap)
        short_cpu, long_cpu = int(results["shortCpuNs"]), int(results["longCpuNs"])
        work_cpu = int(results["shortWorkCpuNs"])
        # The short threads' rows: their own, or merged into the pseudo
        # thread of the oldest dead ones (nothing else ends in this run).
        short_charged = sum(v for n, v in totals.items() if n.startswith("Short-") or n == "<Oldest dead threads>")
        ended = method_time(snap, ENDED_FRAME)
        at_short_work = method_time(snap, "SamplingApp.shortWork(")
        print("lives: short threads %.0f ms charged of their %.0f ms (%.0f ms in shortWork of the %.0f ms it ran, "
              "%.0f ms in %s); Long %.0f ms of %.0f ms"
              % (short_charged / 1e6, short_cpu / 1e6, at_short_work / 1e6, work_cpu / 1e6, ended / 1e6,
                 ENDED_FRAME, totals.get("Long", 0) / 1e6, long_cpu / 1e6))
        short_text = ("lives: the short threads' CPU is charged, and no more (%.0f ms of %.0f ms)"
                      % (short_charged / 1e6, short_cpu / 1e6))
        if outside.judged(short_text, unjudged):
            expect(LIVES_MOST_CPU * short_cpu <= short_charged <= short_cpu + LIVES_SHORT_THREADS * 1e6, short_text)
        # Where the samples placed the CPU depends on the sampler's thread
        # getting a CPU when it wakes: judged only without outside load.
        placed = "lives: %.3f of shortWork's own CPU in shortWork or in %s, %.3f in shortWork" % (
            (at_short_work + ended) / work_cpu, ENDED_FRAME, at_short_work / work_cpu)
        if outside.judged(placed, unjudged):
            expect(LIVES_PLACED * work_cpu <= at_short_work + ended and LIVES_ON_METHOD * work_cpu <= at_short_work,
                   placed)
        expect(LIVES_MOST_CPU * long_cpu <= totals.get("Long", 0) <= long_cpu + 1e6,
               "lives: the long thread's CPU is charged, and no more")
        frames = snap.tables.get(8, {})
        ended_frames = [fid for fid, row in frames.items() if ENDED_FRAME in snap.method_name(row["method"])]
        expect(len(ended_frames) <= 1 and all(frames[f]["parent"] == 0 for f in ended_frames),
               "lives: threads that ended before a sample placed their CPU show under the root (%d frames, %.0f ms)"
               % (len(ended_frames), ended / 1e6))
        listed = [n for n in totals if n.startswith("Short-")]
        without = [n for n in listed if totals[n] <= 0]
        expect(listed and not without, "lives: each short thread still listed has CPU in the thread list "
               "(%d listed, without: %s)" % (len(listed), without[:5]))
        # The reader's text: every short thread is a row with its CPU or
        # counted among those folded into the pseudo thread, and the filter
        # of the program's classes says the pseudo frame's CPU it leaves out.
        cpu = snap.cpu_times()
        listing = cvpsnap.format_threads(snap, cpu)
        rows = [l for l in listing if re.match(r"  #\d+\s+Short-", l)]
        folded = [int(m.group(1).replace(",", "")) for m in
                  (re.match(r"  and ([\d,]+) ended threads? folded into %s: their CPU is in its row$"
                            % re.escape(cvpviews.OLDEST_DEAD_THREADS), l) for l in listing) if m]
        expect(len(rows) + sum(folded) == LIVES_SHORT_THREADS,
               "lives: the reader lists or counts as folded every short thread (%d rows, folded %s)"
               % (len(rows), folded))
        # (On idle CPUs every short thread may have been seen: then nothing
        # is in that frame, and the text does not name it.)
        tree = cvpsnap.format_call_tree(snap, 30, 12, 1.0, cpu, cvpviews.Frames(snap, ["SamplingApp"]))
        says_ended = (tree[-1].startswith("  not shown: ") and
                      tree[-1].endswith("; %s of it is %s" % (cvpviews.ms(ended), ENDED_FRAME)))
        expect(says_ended if ended > 0 else not any(ENDED_FRAME in line for line in tree),
               "lives: --filter SamplingApp says the CPU it leaves out, %.0f ms of it %s (%s)"
               % (ended / 1e6, ENDED_FRAME, tree[-1]))

    with cpus.OutsideLoad() as outside:
        ran = run_program(java, library, classes, unload_classes, work, PHASE_THREADS, "phases", prefix="Phase-",
                          period_ms=None, names=["Phase-%d" % i for i in range(PHASE_THREADS)])
    if ran is not None:
        results = ran[0]
        snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))
        own_a, own_b = int(results["phaseACpuNs"]), int(results["phaseBCpuNs"])
        at_a, at_b = method_time(snap, "SamplingApp.phaseA("), method_time(snap, "SamplingApp.phaseB(")
        print("phases: phaseA %.0f ms of its %.0f ms, phaseB %.0f ms of its %.0f ms"
              % (at_a / 1e6, own_a / 1e6, at_b / 1e6, own_b / 1e6))
        split = "phases: each phase gets about what it ran (%.2f, %.2f)" % (at_a / own_a, at_b / own_b)
        if outside.judged(split, unjudged):
            expect(PHASE_A_LEAST * own_a <= at_a <= PHASE_MOST * own_a and
                   PHASE_B_LEAST * own_b <= at_b <= PHASE_MOST * own_b, split)

    ran = run_program(java, library, classes, unload_classes, work, 0, "pair", prefix="-",
                      period_ms=PAIR_PERIOD_MS, names=["alpha", "beta"])
    if ran is not None:
        results = ran[0]
        expect(results["capture"] == "null", "pair: the snapshot is captured (%s)" % results["capture"])
        totals = thread_totals(cs.read_snapshot(os.path.join(work, "sampling.snapshot")))
        for name in ("alpha", "beta"):
            own = int(results[name])
            expect(LIVES_MOST_CPU * own <= totals.get(name, 0) <= own + 1e6,
                   "pair at samplingperiod=%d: %s charged %.0f ms of its %.0f ms"
                   % (PAIR_PERIOD_MS, name, totals.get(name, 0) / 1e6, own / 1e6))
    skip_unjudged(unjudged, "the CPUs")


def skip_unjudged(unjudged, where):
    """Ends the test skipped when figures were left unjudged (and no check
    failed): other work kept where it ran busy."""
    if unjudged and not failures:
        print("SKIP: other work kept %s busy during the run; the %d figure(s) noted above as not judged are judged "
              "only without it" % (where, len(unjudged)))
        sys.exit(cpus.SKIP)


def main():
    mode, java, library, classes, unload_classes, reader_dir, work = sys.argv[1:8]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs

    if mode == "split":
        split_runs(cs, java, library, classes, unload_classes, work)
        finish()
    if mode == "pinned":
        pinned_run(cs, java, library, classes, unload_classes, work)
        finish()
    if mode == "callers":
        callers_run(cs, java, library, classes, unload_classes, work)
        finish()
    if mode == "handlers":
        handlers_run(cs, java, library, classes, unload_classes, work)
        finish()
    if mode == "lives":
        lives_run(cs, java, library, classes, unload_classes, work)
        finish()

    # Oversubscribed: four workers, a sleeper, the blocker and the JVM's own
    # threads on two CPUs beside BUSY_LOOPS busy loops. Most captures then
    # find a worker off a CPU, preempted where the scheduler stopped it.
    placement = cpus.pinned_beside_busy_loops(cpus.two_cpus(), BUSY_LOOPS)
    what = "on CPUs %s with %d busy loops" % (placement.cpus, BUSY_LOOPS)
    with placement:
        ran = run_program(java, library, classes, unload_classes, work, OVERSUBSCRIBED_WORKERS, "full", placement)
    print("note: other work kept %.2f CPUs busy on CPUs %s" % (placement.outside.cpus_busy, placement.cpus))
    if ran is None:
        finish()
    results, counts = ran
    expect(results["capture"] == "null", "the snapshot is captured (%s)" % results["capture"])
    snap = cs.read_snapshot(os.path.join(work, "sampling.snapshot"))
    unjudged = []
    check_oversubscribed(snap, results, counts, what, placement, unjudged)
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

    skip_unjudged(unjudged, "CPUs %s" % placement.cpus)
    finish()


def finish():
    if failures:
        print("FAILED: %d check(s)" % len(failures))
        sys.exit(1)
    print("PASS")
    sys.exit(0)


if __name__ == "__main__":
    main()
