#!/usr/bin/env python3
"""End-to-end: exception telemetry's counts, exact, on a program with known
throws and catches (ExceptionCountsApp), with the default options on a real
JVM (-Xcheck:jni, full verification).

Every row of the "exception" table is read back by thread, the call-tree
path of its throw frame and of its catch frame, and class; the program's
sites must hold exactly the counts it made: throws caught where they are
thrown and two frames up, the VM's own exceptions in compiled code, a catch
by a recursive method that is neither its innermost nor its outermost
frame, a catch above a stack deeper than one read of the agent (by the
outer of two calls of the catching method: the throw's stack is cut, and
cannot tell), a throw through a finally block (counted once), throws through
reflection, the same top frames reached by turns from two callers, stacks
of changing depths (deeper than a thread's first room for its path, and
deeper than one read: cut) caught one frame up and at the bottom, an
exception thrown in a native method, an exception caught on one thread and
thrown again on another (counted once, on the second), an uncaught one,
eight threads throwing at once along two paths, short threads whose rows fold into the oldest dead threads, and (Java
21 on) one-request virtual threads, a named one alive at the snapshot and
one that throws nothing and so has no row. The program runs three times:
with the stacks read as they are by default (the fast way where proven),
with every fast read compared with JVMTI's, and with every stack read
through JVMTI; the counts must be the same each time.

Usage: e2e_exception_counts.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402
from checks import expect, finish  # noqa: E402

APP = "exceptions.ExceptionCountsApp"
APP_EXCEPTION = APP + "$AppException"
OLDEST = "<Oldest dead threads>"
LOCAL = 20000
TWO_UP = 20000
IMPLICIT = 20000
RECURSIONS = 300
DEEP = 5
FINALLY = 500
REFLECTED = 40
CALLERS = 2000
CLIMBS = 600
CLIMB_DEPTHS = (70, 200, 30, 1100)
NATIVE = 200
# Frames one read of the agent takes: a deeper stack is cut at its outer end.
READ_DEPTH = 1024
WORKERS = 8
WORKER_THROWS = 5000
SHORT = 70
SHORT_THROWS = 3
VIRTUAL = 300
VIRTUAL_THROWS = 2
LIVE_THROWS = 4
# Ended threads whose rows stay their own: the newest 50, and up to 10 more
# queued since the last fold.
KEPT_DEAD = (50, 60)

class Rows:
    """The exception rows as (thread name, throw path, catch path, class,
    count); paths are tuples of simple method names from the root."""

    def __init__(self, snap):
        self.snap = snap
        self.frames = snap.tables.get(8, {})
        self.threads = snap.threads()
        by_trn = {t["trn"]: t for t in self.threads}
        self.rows = []
        self.unnamed = []
        for row in snap.tables.get(17, {}).values():
            if row["stamp"] <= 0:
                continue
            thread = by_trn.get(row["trn"])
            if thread is None:
                self.unnamed.append(row)
                continue
            self.rows.append((thread["name"], self.path(row["throwFrame"]), self.path(row["catchFrame"]),
                              snap.string(row["classSid"]), row["count"]))

    def path(self, frame):
        out = []
        while frame:
            row = self.frames[frame]
            out.append(self.snap.method_name(row["method"]).split("(")[0].split(".")[-1])
            frame = row["parent"]
        return tuple(reversed(out))

    def count(self, thread=None, throw=None, catch=None, cls=APP_EXCEPTION, tails=False):
        """Sum of the counts of the rows that match; throw and catch are
        whole paths, or with tails the paths' last methods."""
        def fits(path, want):
            if want is None:
                return True
            return path[-len(want):] == want if tails and want else path == want
        def of_thread(name):
            if thread is None:
                return True
            return thread(name) if callable(thread) else name == thread
        return sum(c for t, p, q, k, c in self.rows
                   if of_thread(t) and fits(p, throw) and fits(q, catch) and k == cls)

    def by_thread(self, throw_tail, cls=APP_EXCEPTION):
        out = {}
        for t, p, q, k, c in self.rows:
            if k == cls and p[-len(throw_tail):] == throw_tail:
                out[t] = out.get(t, 0) + c
        return out


def check(rows, virtual):
    expect(not rows.unnamed, "every row names a thread (%d do not)" % len(rows.unnamed))
    main = ("main",)
    cases = [
        ("local: thrown and caught in one method", rows.count("main", main + ("local",), main + ("local",)), LOCAL),
        ("two frames up", rows.count("main", main + ("twoUp", "middle", "thrower"), main + ("twoUp",)), TWO_UP),
        ("division by zero in compiled code",
         rows.count("main", main + ("implicit",), main + ("implicit",), "java.lang.ArithmeticException"), IMPLICIT),
        ("null dereference in compiled code",
         rows.count("main", main + ("implicit",), main + ("implicit",), "java.lang.NullPointerException"), IMPLICIT),
        ("caught by a middle frame of a recursion",
         rows.count("main", main + ("recurse",) * 6, main + ("recurse",) * 4), RECURSIONS),
        ("caught by the outermost frame of a recursion",
         rows.count("main", main + ("recurse",) * 6, main + ("recurse",)), RECURSIONS),
        # The throw's stack is cut below the inner call, so its throw frame
        # hangs under the root; the catch is the outer call's, from main.
        ("caught above a stack deeper than one read: by the outer call",
         rows.count("main", ("pad", "deepCatch"), main + ("deepCatch",), tails=True), DEEP),
        ("caught above a stack deeper than one read: nowhere else",
         rows.count("main", ("pad", "deepCatch"), tails=True), DEEP),
        ("through a finally block: counted once, at the last catch",
         rows.count("main", main + ("finallyOuter", "finallyInner", "finallyThrow"), main + ("finallyOuter",)),
         FINALLY),
        ("through a finally block: nothing left at the finally block's catch",
         rows.count("main", catch=main + ("finallyOuter", "finallyInner")), 0),
        ("through reflection: thrown in the method invoked",
         rows.count("main", ("reflectedThrow",), tails=True), REFLECTED),
        ("through reflection: its wrapper caught",
         rows.count("main", catch=main + ("reflection",), cls="java.lang.reflect.InvocationTargetException"),
         REFLECTED),
        # The VM names the native method while its caller runs in the
        # interpreter, and the caller once compiled code called it.
        ("in a native method, caught in the Java code that called it",
         sum(rows.count("main", ("open",) + top, main + ("nativeCatch",), "java.io.FileNotFoundException", tails=True)
             for top in ((), ("open0",))), NATIVE),
        ("thrown again on another thread: counted there, from the first throw's frame",
         rows.count("main", ("stash", "stashThrow"), main + ("catchStashed",), tails=True), 1),
        ("thrown again on another thread: not counted where first caught",
         rows.count(lambda t: t != "main", ("stashThrow",), tails=True), 0),
        # The thread ended before the short threads: its row is folded.
        ("uncaught: counted at once, without a catch frame",
         rows.count(lambda t: t in ("uncaught", OLDEST), ("uncaughtThrow",), (), "java.lang.IllegalStateException", tails=True), 1),
    ]
    for via in ("viaA", "viaB"):
        cases += [
            ("the same top frames from two callers, %s, caught one frame up" % via,
             rows.count("main", main + (via, "shared", "sharedThrow"), main + (via, "shared")), CALLERS // 2),
            ("the same top frames from two callers, %s, caught by the caller" % via,
             rows.count("main", main + (via, "shared", "sharedThrow"), main + (via,)), CALLERS // 2),
        ]
    for depth in CLIMB_DEPTHS:
        climbs = ("climb",) * (depth + 1)
        for what, throw, catch in (
                ("caught at the bottom", main + ("climbCatch",) + climbs + ("climbThrow",), main + ("climbCatch",)),
                ("caught one frame up", main + climbs + ("climbTop", "climbThrow"), main + climbs + ("climbTop",))):
            cases.append(("%d frames of climb, %s" % (depth + 1, what),
                          rows.count("main", throw[-READ_DEPTH:], catch[-READ_DEPTH:]), CLIMBS // len(CLIMB_DEPTHS)))
    for what, got, want in cases:
        expect(got == want, "%s: %d (expected %d)" % (what, got, want))

    for step, parity in (("evenStep", 0), ("oddStep", 1)):
        workers = rows.by_thread(("workerLoop", step, "workerThrow"))
        expect(workers == {"worker-%d" % k: WORKER_THROWS for k in range(parity, WORKERS, 2)},
               "threads throwing at once through %s: each its own count (%s)" % (step, workers))

    short = rows.by_thread(("shortRun", "shortThrow"))
    expect(sum(short.values()) == SHORT * SHORT_THROWS,
           "short threads: all their throws counted (%d)" % sum(short.values()))
    own = {t: c for t, c in short.items() if t != OLDEST}
    expect(all(c == SHORT_THROWS and re.fullmatch(r"short-\d+", t) for t, c in own.items()),
           "short threads: the rows still their own count each thread's throws (%s)" % own)

    if not virtual:
        return
    vts = rows.by_thread(("vtRun", "vtThrow"))
    total = sum(vts.values())
    expect(total == VIRTUAL * VIRTUAL_THROWS + LIVE_THROWS, "virtual threads: all their throws counted (%d)" % total)
    expect(vts.get("vt-live") == LIVE_THROWS, "the live virtual thread: its row, named (%s)" % vts.get("vt-live"))
    ended = sorted(int(t[3:]) for t in vts if re.fullmatch(r"vt-\d+", t))
    expect(all(vts["vt-%d" % k] == VIRTUAL_THROWS for k in ended),
           "ended virtual threads: the rows still their own count each thread's throws")
    expect(KEPT_DEAD[0] <= len(ended) <= KEPT_DEAD[1] and ended == list(range(VIRTUAL - len(ended), VIRTUAL)),
           "ended virtual threads: the newest keep their rows (%d: %s...)" % (len(ended), ended[:3]))
    expect(set(vts) <= {"vt-live", OLDEST} | {"vt-%d" % k for k in ended},
           "virtual threads' throws on their own rows or the oldest dead threads' (%s)" % sorted(vts)[:5])
    names = [t["name"] for t in rows.threads]
    expect("vt-quiet" not in names, "a virtual thread that threw nothing has no row")
    groups = {t["group"] for t in rows.threads if t["name"] in vts and t["name"].startswith("vt-")}
    expect(groups == {"VirtualThreads"}, "virtual threads' rows in the group VirtualThreads (%s)" % groups)


def run(java, library, classes, reader_dir, work, switch):
    """One run of the program; the debug switch decides how stacks are read:
    "stackreads" compares every fast read with JVMTI's, "jvmtistacks" reads
    every stack through JVMTI."""
    print("== %s" % (switch or "default options"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    snapshot = os.path.join(work, "counts.snapshot")
    agent = "-agentpath:%s=quiet,tmpdir=%s,dir=%s%s" % (library, work, work, ",debug=" + switch if switch else "")
    proc = javarun.run([java, "-Xcheck:jni", "-Xverify:all", agent, "-cp", classes, APP, snapshot], timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    ok = proc.returncode == 0 and "done" in out and "WARNING" not in out and "capture=null" in out
    expect(ok, "the program runs through and writes its snapshot (status %d)" % proc.returncode)
    if not ok:
        print(out[-3000:])
        print(proc.agent_log[-3000:])
        return
    if switch == "stackreads":
        # The stack of every throw, on platform and virtual threads, is read
        # the fast way once proven whole (the VM's own exceptions thrown from
        # compiled code are not: there the fast reader cannot walk, and
        # JVMTI reads them); a catch whose frame its throw's stack tells
        # reads none. The bulk of the throws is known: the reads of anything
        # else are few beside them.
        counts = re.search(r"stack reads: (\d+) fast, (\d+) checked, (\d+) differed, (\d+) through JVMTI",
                           proc.agent_log)
        print(counts.group(0) if counts else proc.agent_log[-3000:])
        fast = int(counts.group(1)) if counts else 0
        reads = fast + (int(counts.group(4)) if counts else 0)
        bulk = LOCAL + TWO_UP + 2 * IMPLICIT + WORKERS * WORKER_THROWS
        expect(counts is not None and counts.group(3) == "0", "every stack read the fast way is the one JVMTI reads")
        expect(fast >= bulk // 2 and counts.group(1) == counts.group(2),
               "the throws' stacks are read the fast way, and each read is checked")
        expect(reads < 1.5 * bulk, "the catches of these throws read no stack (%d reads)" % reads)
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    check(Rows(cvpsnapshot.read_snapshot(snapshot)), "virtual=yes" in out)


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    for switch in ("", "stackreads", "jvmtistacks"):
        run(java, library, classes, reader_dir, os.path.join(work, switch or "default"), switch)
    finish()


if __name__ == "__main__":
    main()
