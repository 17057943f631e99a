#!/usr/bin/env python3
"""End-to-end test of virtual threads (Java 21 on) on a real JVM.

VirtualThreadApp runs its work on virtual threads, with two carriers so that
threads leave their carrier and come back on the other one:
- "trace" under tracing: every thread calls body() once and body() calls
  leaf() ten times with a sleep (an unmount) after each; the counts must be
  exact, on the virtual threads' own rows, and each virtual thread has its
  thread row;
- "spin" under tracing: two threads burn CPU and yield their carriers all the
  time; the CPU booked on the virtual threads' frames and on the carriers'
  own frames together must not exceed what the carriers used (a
  carrier that booked its virtual threads' time again, or a thread given the
  difference of two carriers' clocks, breaks it whatever the load);
- "events" under monitors,alloceach=1: exceptions, allocations, waits and
  blocks on a lock main holds, on the virtual threads' rows and frames;
- "spin" under sampling: the spinning frames get CPU on the virtual
  threads' rows, and no application frame is charged to a carrier;
- "tasks" under sampling: thousands of short tasks, a virtual thread each,
  calling alpha (3 units) then beta (1 unit), then two threads 150 frames
  deep doing the same; most of the tasks' CPU must go to their methods (not
  to where the threads start and end), and the deep threads' methods must
  be charged on their whole path;
- "blocking" under sampling: threads that sleep 1 ms between alpha (3 units)
  and beta (1 unit), long-lived ones and one-request ones, 12 frames deep;
  alpha and beta must get most of the CPU of the virtual threads and their
  carriers together, the JDK's mount path (java.lang.VirtualThread's own
  frames) next to none of it, and nothing be charged twice;
- "restart" under tracing: tracing stopped and started again while a
  virtual thread runs, which then sleeps on busy carriers; its naps must
  book next to no CPU, and nothing more than the carriers used;
- "churn" under sampling and with the default options: 100,000 one-request
  threads, every 100th throwing an exception (a record, so that thread gets
  rows); the snapshots after the first quarter and after all of them hold
  at most CHURN_ROWS virtual threads' rows, and the last is at most
  CHURN_GROWTH times the size of the first; every exception thrown so far
  is counted, at its throw and catch frames, on the row of a thread that
  threw it (by its name) or of the oldest dead threads; and a thread still
  alive since its one exception has its row with its name and the count.
Every run uses full verification and -Xcheck:jni; every snapshot is read
back with the snapshot reader and its rows must link up.

On a JVM without virtual threads the program says so and the test is
skipped (status 77).

Usage: e2e_virtual_threads.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

SKIP = 77
APP = "vthreads.VirtualThreadApp"
THREADS = 40
LEAVES = 10
EXCEPTIONS = 10
ITEMS = 100
SPINNERS = 2

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run(java, library, classes, work, options, mode, extra=()):
    """Runs the program; returns (snapshot, output) or (None, output).
    extra: directories made for the program, and passed to it after the mode."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for directory in extra:
        os.makedirs(directory)
    cmd = [java, "-Xverify:all", "-Xcheck:jni", "-Djdk.virtualThreadScheduler.parallelism=2",
           "-agentpath:%s=%s,onexit=snapshot,dir=%s" % (library, options, work), "-cp", classes, APP, mode] + list(extra)
    result = javarun.run(cmd, timeout=240)
    out = result.stdout.decode("utf-8", "replace")
    if "no virtual threads" in out:
        return None, out
    label = "%s under %s" % (mode, options)
    expect(result.returncode == 0 and "sink=" in out, label + ": exit 0 (got %d)" % result.returncode)
    expect("WARNING" not in out and "VerifyError" not in out, label + ": no JNI warning, no VerifyError")
    if result.returncode != 0:
        print(out[-4000:])
        print(result.agent_log[-4000:])
    snapshots = [f for f in os.listdir(work) if f.endswith(".snapshot")]
    expect(len(snapshots) == 1, label + ": one snapshot at exit")
    if len(snapshots) != 1:
        return None, out
    return read(os.path.join(work, snapshots[0]), label), out


class Rows:
    """A snapshot's rows by thread: names by TRN and by thread-frame index."""

    def __init__(self, snap):
        self.snap = snap
        self.frames = snap.tables.get(8, {})
        self.links = snap.tables.get(3, {})
        self.threads = snap.threads()
        self.by_trn = {t["trn"]: t for t in self.threads}
        self.by_tfi = {t["indexForTFI"]: t for t in self.threads if t["indexForTFI"]}

    def method(self, frame):
        return self.snap.method_name(self.frames[frame]["method"]).split("(")[0] if frame else None

    def path(self, frame):
        out = []
        while frame:
            out.append(self.method(frame).split(".")[-1])
            frame = self.frames[frame]["parent"]
        return list(reversed(out))

    def per_frame(self, table):
        """(thread name, frame, row) of each present row of a table keyed by
        thread-frame id; rows of merged dead threads have no name ("")."""
        for tfi, row in self.snap.tables.get(table, {}).items():
            if row["stamp"] > 0:
                link = self.links[tfi]
                thread = self.by_tfi.get(link["indexForTFI"])
                yield (thread["name"] if thread else ""), link["frame"], row

    def problems(self):
        """Rows that do not link up: a thread-frame id without its link, a
        link to no thread, a frame whose parent or method is missing, a TRN
        of no thread."""
        out = []
        methods = self.snap.tables.get(2, {})
        for fid, frame in self.frames.items():
            if fid and frame["stamp"] > 0:
                if frame["parent"] and frame["parent"] not in self.frames:
                    out.append("frame %d has no parent %d" % (fid, frame["parent"]))
                if frame["method"] not in methods:
                    out.append("frame %d has no method %d" % (fid, frame["method"]))
        tfis = {t["indexForTFI"] for t in self.threads}
        for table in (6, 11):
            for tfi, row in self.snap.tables.get(table, {}).items():
                if row["stamp"] <= 0:
                    continue
                link = self.links.get(tfi)
                if link is None or link["indexForTFI"] not in tfis or link["frame"] not in self.frames:
                    out.append("table %d row %d does not link to a thread and frame" % (table, tfi))
        for table, fields in ((5, ("trn", "ownerTrn")), (17, ("trn",))):
            for rid, row in self.snap.tables.get(table, {}).items():
                if row["stamp"] > 0 and any(row[f] not in self.by_trn for f in fields):
                    out.append("table %d row %d names no thread" % (table, rid))
        return out


def read(path, label):
    import cvpsnapshot  # noqa: E402
    rows = Rows(cvpsnapshot.read_snapshot(path))
    problems = rows.problems()
    expect(not problems, label + ": the snapshot's rows link up (%s)" % problems[:5])
    return rows


def is_virtual(name, mode):
    return name.startswith("vt-%s-" % mode)


def check_trace(rows):
    vts = [t for t in rows.threads if is_virtual(t["name"], "trace")]
    expect(sorted(t["name"] for t in vts) == sorted("vt-trace-%d" % i for i in range(THREADS)),
           "trace: a thread row for each virtual thread, by its name (%d)" % len(vts))
    expect(all(t["nativeId"] == 0 for t in vts), "trace: virtual threads have no native id")
    counts = {}
    for name, frame, row in rows.per_frame(6):
        method = rows.method(frame)
        if method in (APP + ".body", APP + ".leaf") and row["count"]:
            key = (is_virtual(name, "trace") or name == "", rows.path(frame)[-2:])
            counts[str(key)] = counts.get(str(key), 0) + row["count"]
    expected = {str((True, ["run", "body"])): THREADS, str((True, ["body", "leaf"])): THREADS * LEAVES}
    expect(counts == expected, "trace: body and leaf counted exactly, on the virtual threads (%s)" % counts)


def root_time(rows, names):
    """CPU booked on the outermost frames of the threads that names accepts."""
    total = 0
    for name, frame, row in rows.per_frame(6):
        if names(name) and rows.frames[frame]["parent"] == 0:
            total += row["time"]
    return total


def check_traced_spin(rows, out, label="traced spin", virtual_names=lambda n: is_virtual(n, "spin")):
    spin = sum(row["time"] for name, frame, row in rows.per_frame(6)
               if virtual_names(name) and rows.method(frame) in (APP + ".spin", APP + ".busy"))
    virtual = root_time(rows, virtual_names)
    carriers = root_time(rows, lambda n: n.startswith("ForkJoinPool-"))
    used = int([line for line in out.splitlines() if line.startswith("carrierCpuNs=")][0].split("=")[1])
    print("spin %.0f ms, virtual threads %.0f ms, carriers' own frames %.0f ms, carriers' CPU %.0f ms"
          % (spin / 1e6, virtual / 1e6, carriers / 1e6, used / 1e6))
    expect(spin > 0, label + ": the spinning frames get CPU time")
    # The carriers idle between the program's reading and the snapshot.
    expect(virtual + carriers <= used * 1.01 + 5e6,
           label + ": virtual threads and carriers' own frames together book no more CPU than the carriers used")


def check_events(rows):
    exceptions = {}
    for row in rows.snap.tables.get(17, {}).values():
        if row["stamp"] > 0:
            key = (is_virtual(rows.by_trn[row["trn"]]["name"], "events"), rows.method(row["throwFrame"]),
                   rows.method(row["catchFrame"]), rows.snap.string(row["classSid"]))
            exceptions[key] = exceptions.get(key, 0) + row["count"]
    key = (True, APP + ".thrower", APP + ".events", "java.lang.IllegalStateException")
    expect(exceptions.get(key) == THREADS * EXCEPTIONS,
           "events: every exception on the virtual threads, thrown and caught where it was (%s)" % exceptions)
    allocations = {}
    for name, frame, row in rows.per_frame(11):
        method = rows.method(frame)
        if method and method.startswith(APP + ".") and method != APP + ".main":
            key = (is_virtual(name, "events"), method.split(".")[-1])
            allocations[key] = allocations.get(key, 0) + row["count"]
    counted = ("allocate", "waitBriefly", "thrower")
    expect(allocations.get((True, "allocate")) == THREADS * ITEMS and
           allocations.get((True, "waitBriefly")) == THREADS and
           allocations.get((True, "thrower")) == THREADS * EXCEPTIONS and
           all(virtual for virtual, method in allocations if method in counted),
           "events: every allocation at its frame on the virtual threads (%s)" % allocations)
    waits = blocks = 0
    owners = set()
    for row in rows.snap.tables.get(5, {}).values():
        if row["stamp"] <= 0 or not is_virtual(rows.by_trn[row["trn"]]["name"], "events"):
            continue
        monitor = rows.snap.string(row["classSid"])
        if monitor == APP + "$WaitLock" and row["ownerTrn"] == row["trn"]:
            waits += row["count"]
        elif monitor == APP + "$HeldLock":
            blocks += row["count"]
            owners.add(rows.by_trn[row["ownerTrn"]]["name"])
    expect(waits == THREADS, "events: each virtual thread's wait recorded (%d)" % waits)
    expect(blocks == THREADS and owners == {"main"},
           "events: blocks on the lock main holds, with main as the owner (%d, %s)" % (blocks, owners))


def check_sampled_spin(rows):
    spin = 0
    on_carriers = []
    for name, frame, row in rows.per_frame(6):
        method = rows.method(frame)
        if is_virtual(name, "spin") and method == APP + ".spin":
            spin += row["time"]
        if name.startswith("ForkJoinPool-") and method.startswith("vthreads.") and row["time"] > 0:
            on_carriers.append(method)
    expect(spin > 0, "sampled spin: the spinning frames get CPU on the virtual threads (%.0f ms)" % (spin / 1e6))
    expect(not on_carriers, "sampled spin: no application frame charged to a carrier (%s)" % on_carriers)


def work_split(rows):
    """{"tasks": ..., "deep": ...}, each {"alpha": ns, "beta": ns, "all": ns}
    of the virtual threads' CPU (below the continuation's entry), the deep
    threads' from their outermost nest() on; and the depth of the deepest
    alpha or beta frame charged below nest()."""
    split = {"tasks": {"alpha": 0, "beta": 0, "all": 0}, "deep": {"alpha": 0, "beta": 0, "all": 0}}
    depth = 0
    for name, frame, row in rows.per_frame(6):
        path = rows.path(frame)
        if not row["time"] or not path or path[0] != "enter":
            continue
        deep = "nest" in path
        if len(path) == 1:
            split["tasks"]["all"] += row["time"]
        elif path[-1] == "nest" and path[-2] != "nest":
            split["deep"]["all"] += row["time"]
            split["tasks"]["all"] -= row["time"]
        if path[-1] in ("alpha", "beta"):
            split["deep" if deep else "tasks"][path[-1]] += row["time"]
            if deep:
                depth = max(depth, len(path))
    return split, depth


def booked_on_virtual_threads_and_carriers(rows, modes):
    """The CPU booked on the virtual threads of the modes and on the
    carriers' own frames: the roots of their rows (the rows of ended threads
    are folded into the oldest dead threads', unnamed)."""
    return sum(row["time"] for name, frame, row in rows.per_frame(6)
               if rows.frames[frame]["parent"] == 0 and (name in ("", "<Oldest dead threads>") or
                                                        any(is_virtual(name, m) for m in modes) or
                                                        name.startswith("ForkJoinPool-")))


def check_sampled_tasks(rows, out):
    # Measured with samplingperiod=5: the short tasks' methods got 95-98 %
    # of their threads' CPU with CPUs to spare, 72-84 % on 2 CPUs beside 2
    # busy loops, 68-72 % on 1 CPU beside one; before the carriers' threads
    # were read ahead of the pass's lock, 30-34 % (the rest where the
    # threads start and end). The splits (2.5-3.4 with CPUs to spare, up to
    # 5.0 on crowded CPUs, where a stack is read at its carrier's next
    # safepoint poll, and 150 frames deep on 1 CPU down to 1.0) are the
    # benchmark's to judge (bench/virtualthreads/split.py).
    split, depth = work_split(rows)
    for key, label in (("tasks", "short tasks"), ("deep", "150 frames deep")):
        times = split[key]
        print("%s: alpha %.0f ms, beta %.0f ms of %.0f ms, split %.2f"
              % (label, times["alpha"] / 1e6, times["beta"] / 1e6, times["all"] / 1e6,
                 times["alpha"] / times["beta"] if times["beta"] else float("inf")))
    tasks = split["tasks"]
    expect(tasks["alpha"] + tasks["beta"] >= 0.5 * tasks["all"],
           "sampled short tasks: alpha and beta get most of the threads' CPU")
    # A task that ends while the pass that read it charges its carrier (its
    # end takes no lock when nothing was recorded for it) is charged all the
    # same. The carriers' CPU is the short tasks' and the deep threads' that
    # ran after them: both count (the deep threads, the last to end, often
    # keep rows of their own). Measured on Temurin 25 on 2 CPUs (taskset -c
    # 2,3) beside two and three busy loops: 1.00 of the carriers' CPU booked
    # in 6 runs; while such a charge was dropped, 0.88-0.94. What may stay
    # unbooked is the carriers' last stretch before they park at the end,
    # about a period each, more where the passes come late on a crowded
    # machine.
    booked = booked_on_virtual_threads_and_carriers(rows, ("tasks", "deep"))
    used = int([line for line in out.splitlines() if line.startswith("carrierCpuNs=")][0].split("=")[1])
    expect(booked >= 0.95 * used, "sampled short tasks: %.2f of the carriers' CPU booked" % (booked / max(used, 1)))
    deep = split["deep"]
    expect(deep["alpha"] > 0 and deep["beta"] > 0 and depth >= 150,
           "sampled 150 frames deep: alpha and beta charged on the whole path (%d frames)" % depth)


def blocking_figures(rows):
    """(alpha ns, beta ns, own time of java.lang.VirtualThread* frames, all ns)
    of the virtual threads and the carriers' own frames together; the rows of
    ended threads are folded into the oldest dead threads' (the only ones
    that end here are virtual)."""
    def counted(name):
        return name in ("", "<Oldest dead threads>") or is_virtual(name, "blocking") or \
            is_virtual(name, "requests") or name.startswith("ForkJoinPool-")
    times = {}
    for name, frame, row in rows.per_frame(6):
        if counted(name):
            key = (name.startswith("ForkJoinPool-"), name, frame)
            times[key] = times.get(key, 0) + row["time"]
    children = {}
    for (carrier, name, frame), time in times.items():
        parent = rows.frames[frame]["parent"]
        if parent:
            children[(carrier, name, parent)] = children.get((carrier, name, parent), 0) + time
    alpha = beta = vthread_self = total = 0
    for key, time in times.items():
        frame = key[2]
        method = rows.method(frame)
        if rows.frames[frame]["parent"] == 0:
            total += time
        if method == APP + ".alpha":
            alpha += time
        elif method == APP + ".beta":
            beta += time
        if method.startswith("java.lang.VirtualThread"):
            vthread_self += time - children.get(key, 0)
    return alpha, beta, vthread_self, total


def check_sampled_blocking(rows, out):
    # Measured as run here, on 2 CPUs (taskset -c 0,1) beside a second JVM of
    # the same program and two busy loops, the machine's load 23-33, 12 runs:
    # alpha and beta 83-97 % of the virtual threads' and carriers' CPU,
    # VirtualThread frames' own time 0.4-3.7 %, booked 0.86-0.99 of the
    # carriers' CPU; before the carriers' CPU was split by the mount events
    # (6 runs): 44-55 % and 30-44 %. The splits (3 by construction) spread
    # from 3.2 to 5.9 there: they are the benchmark's to judge
    # (bench/virtualthreads/blocking.py).
    alpha, beta, vthread_self, total = blocking_figures(rows)
    used = int([line for line in out.splitlines() if line.startswith("carrierCpuNs=")][0].split("=")[1])
    print("blocking: alpha %.0f ms, beta %.0f ms, VirtualThread frames' own %.0f ms, of %.0f ms; carriers' CPU %.0f ms"
          % (alpha / 1e6, beta / 1e6, vthread_self / 1e6, total / 1e6, used / 1e6))
    expect(alpha > 0 and beta > 0, "sampled blocking: alpha and beta get CPU")
    expect(alpha + beta >= 0.7 * total,
           "sampled blocking: alpha and beta get most of the virtual threads' and carriers' CPU (%.0f %%)"
           % (100.0 * (alpha + beta) / max(total, 1)))
    expect(vthread_self <= 0.10 * total,
           "sampled blocking: the mount path's own frames next to nothing (%.1f %%)"
           % (100.0 * vthread_self / max(total, 1)))
    # A carrying stretch read a moment after its carrier's clock may count a
    # few microseconds beyond it; a charge made twice doubles it.
    expect(total <= used * 1.05 + 10e6, "sampled blocking: no more CPU booked than the carriers used (%.2f)"
           % (total / max(used, 1)))


def check_restart(rows, out):
    naps = sum(row["time"] for name, frame, row in rows.per_frame(6)
               if name == "vt-restart-0" and rows.method(frame) == APP + ".nap")
    print("restart: the sleeper's naps booked %.1f ms" % (naps / 1e6))
    expect(out.count("stop=1") == 4, "restart: tracing stopped four times")
    # Each nap's stretches on a carrier are the VM's sleeps, parks and
    # mounts: 1-3 ms in all for the 40 naps.
    expect(naps < 20e6, "restart: the sleeper's naps book next to no CPU after tracing restarts")
    check_traced_spin(rows, out, "restart", lambda n: is_virtual(n, "restart"))


# Ended virtual threads keep their rows while they are among the 50 newest
# ended threads with rows; the others' rows fold and their "thread" rows go.
# At a checkpoint every request has released its permit, but up to 256
# threads may still be on their way to their end event: those of them with
# rows (the throwers among them, about 3, and the few a pass sampled) come
# on top of the 50. 53 to 55 were counted in runs under sampling and idle
# on 2 CPUs; while every thread kept its row there were 25,000 and 100,000.
CHURN_ROWS = 80
# The snapshot's size after 25,000 and after 100,000 threads: 1.00 to 1.01
# times in runs on JDK 25 under sampling and idle, pinned to 2 CPUs; it grew
# by about 32 bytes a thread (3.99x) while each kept its "thread" row.
CHURN_GROWTH = 1.10
CHURN = 100000
CHURN_THROWER = 100


def check_churn_exceptions(rows, label, thrown):
    """The churn's exceptions as the rows count them, by whose rows: each
    thrown in the request's lambda and caught there, on a thrower's row
    (its thread's name) or the oldest dead threads'
    (folded); and the held thread's one."""
    counts = {}
    for row in rows.snap.tables.get(17, {}).values():
        if row["stamp"] <= 0 or rows.snap.string(row["classSid"]) != "java.lang.IllegalStateException":
            continue
        name = rows.by_trn[row["trn"]]["name"]
        # The factory numbers from 0: request n runs on vt-churn-(n-1).
        if name.startswith("vt-churn-") and (int(name[len("vt-churn-"):]) + 1) % CHURN_THROWER == 0:
            whose = "thrower"
        elif name in ("<Oldest dead threads>", "vt-held-0"):
            whose = name
        else:
            whose = "other: " + name
        thrower, catcher = rows.method(row["throwFrame"]), rows.method(row["catchFrame"])
        in_lambda = thrower == catcher and "lambda$churn$" in (thrower or "")
        counts[(whose, in_lambda)] = counts.get((whose, in_lambda), 0) + row["count"]
    requests = counts.get(("thrower", True), 0) + counts.get(("<Oldest dead threads>", True), 0)
    expect(requests == thrown and counts.get(("vt-held-0", True)) == 1 and
           sum(counts.values()) == thrown + 1,
           "%s: the %d exceptions of the requests at their frames, on their throwers' rows or the oldest dead "
           "threads', and the held thread's one on its named row (%s)" % (label, thrown, counts))


def check_churn(work, options):
    import cvpsnapshot  # noqa: E402
    sizes = {}
    for name in ("quarter", "all"):
        path = os.path.join(work, "checkpoints", name + ".snapshot")
        if not os.path.exists(path):
            expect(False, "churn under %s: the %s snapshot was written" % (options, name))
            return
        sizes[name] = os.path.getsize(path)
        rows = read(path, "churn under %s, %s" % (options, name))
        check_churn_exceptions(rows, "churn under %s, %s" % (options, name),
                               CHURN // CHURN_THROWER // (4 if name == "quarter" else 1))
        virtual = [t for t in rows.threads
                   if t["nativeId"] == 0 and t["name"] not in ("<Oldest dead threads>", "VM Start")]
        expect(len(virtual) <= CHURN_ROWS, "churn under %s, %s: %d virtual threads have rows (at most %d)"
               % (options, name, len(virtual), CHURN_ROWS))
    expect(sizes["all"] <= CHURN_GROWTH * sizes["quarter"],
           "churn under %s: the snapshot grew from %d to %d bytes (at most %.2fx)"
           % (options, sizes["quarter"], sizes["all"], CHURN_GROWTH))


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    rows, out = run(java, library, classes, os.path.join(work, "trace"), "tracing", "trace")
    if "no virtual threads" in out:
        print("SKIP: this JVM has no virtual threads")
        sys.exit(SKIP)
    if rows:
        check_trace(rows)
    rows, out = run(java, library, classes, os.path.join(work, "traced-spin"), "tracing", "spin")
    if rows:
        check_traced_spin(rows, out)
    rows, out = run(java, library, classes, os.path.join(work, "events"), "monitors,alloceach=1", "events")
    if rows:
        check_events(rows)
    rows, out = run(java, library, classes, os.path.join(work, "sampled-spin"), "sampling", "spin")
    if rows:
        check_sampled_spin(rows)
    rows, out = run(java, library, classes, os.path.join(work, "tasks"), "sampling,samplingperiod=5", "tasks")
    if rows:
        check_sampled_tasks(rows, out)
    rows, out = run(java, library, classes, os.path.join(work, "blocking"), "sampling,samplingperiod=5", "blocking")
    if rows:
        check_sampled_blocking(rows, out)
    rows, out = run(java, library, classes, os.path.join(work, "restart"), "tracing", "restart")
    if rows:
        check_restart(rows, out)
    for options in ("sampling", "quiet"):
        churn = os.path.join(work, "churn-" + options)
        checkpoints = os.path.join(churn, "checkpoints")
        rows, out = run(java, library, classes, churn, options, "churn", [checkpoints])
        if rows:
            check_churn(churn, options)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
