#!/usr/bin/env python3
"""End-to-end test: allocation recording sees the objects that compiled code
makes without any instrumented site (clone(), the generic Arrays.copyOf) and
those made inside the JDK's earliest classes (HashMap, Arrays, Integer), one
for one, on a real JVM under -Xcheck:jni and -Xverify:all (so every class
the agent retransforms passes the VM's verifier).

AllocationsSeenApp runs each kind hot, starts recording every allocation,
runs them hot again, clears the data and runs one measured round; its
snapshot must hold exactly that round's objects under each kind's method
(on the main thread), and -XX:+PrintCompilation must show that the C2
compiler compiled each of those methods. A clone() that answers its
receiver or a cached object books nothing; a copy made through an override
of an override, or by Object.clone called by invokevirtual, is booked once
where the VM's clone made it; super.clone() by invokespecial naming the
superclass (classes built at run time) books one copy, where the VM's clone
made it or where the superclass's override made it; interface methods (static, default, private,
List.of) book their objects one for one. A run in the interpreter with
"each 2nd" recorded: the VM reports each copy of Object.clone itself, and
leaves it to the call site, and an override's caller does not report what
the override answers, so each copy is counted once (a count of two per copy
would record every one). A last run with "disablealloc" must leave
the early classes alone: no retransformation and none of their objects
recorded.

Usage: e2e_allocations_seen.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

COUNT = 20000
INTERPRETED = 2000
APP = "AllocationsSeenApp"
# Objects each kind's method makes in the measured round, per COUNT; the
# map's table comes once with its first put.
EXPECTED = {"cloneInts": 1, "cloneObjects": 1, "cloneLists": 2, "copyInts": 1, "copyIntsSameLength": 1,
            "copyReferences": 1, "box": 1, "putNodes": 1,
            # clone() that answers its receiver or a cached object makes
            # nothing; overrides of overrides make one copy, as does
            # Object.clone called by invokevirtual.
            "cloneSame": 0, "cloneCached": 0, "cloneDerived": 1, "clonePlain": 1,
            # super.clone() by invokespecial naming the superclass (classes
            # built at run time): one copy through a superclass that only
            # inherits Object.clone, one through a superclass's override.
            "cloneNamedSuper": 1, "cloneNamedOverride": 1,
            # Interface methods: static, default, private; List.of's list
            # (its two elements exist already).
            "interfaceStatic": 1, "interfaceDefault": 1, "interfacePrivate": 1, "listOf": 1}
RETRANSFORMED = re.compile(r"Allocation callbacks added to (\d+) of the (\d+) classes loaded before VMStart")

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def main_thread_rows(cs, path):
    """(count, frame path as method names without signatures, innermost
    first) of every allocation row of the main thread."""
    snap = cs.read_snapshot(path)
    frames = snap.tables.get(8, {})
    links = snap.tables.get(3, {})
    main = {t["indexForTFI"] for t in snap.threads() if t["name"] == "main"}
    rows = []
    for tfi, row in snap.tables.get(11, {}).items():
        if row["stamp"] <= 0 or links[tfi]["indexForTFI"] not in main:
            continue
        names = []
        frame = links[tfi]["frame"]
        while frame > 0 and frame in frames:
            names.append(snap.method_name(frames[frame]["method"]).split("(")[0])
            frame = frames[frame]["parent"]
        rows.append((row["count"], names))
    return rows


def under(rows, method):
    return sum(count for count, names in rows if method in names)


def at(rows, method):
    return sum(count for count, names in rows if names and names[0] == method)


def run(java, library, classes, work, options, count, each, warm, vm_options):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all"] + vm_options + [
        "-agentpath:%s=%s,quiet,tmpdir=%s" % (library, options, work), "-cp", classes, APP, work, str(count),
        str(each), str(warm)]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print("\n".join(line for line in out.splitlines() if APP in line or "capture" in line or "E2E" in line))
    label = " ".join(vm_options + [options]).strip() or "default options"
    expect(proc.returncode == 0 and "E2E-DONE" in out and "capture=null" in out,
           "%s: the program exits normally with its snapshot (%d)" % (label, proc.returncode))
    expect("WARNING" not in out and "FATAL" not in out, "%s: the JNI checker printed no warning" % label)
    return proc, out


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs  # noqa: E402

    proc, out = run(java, library, classes, os.path.join(work, "seen"), "", COUNT, 1, 3, ["-XX:+PrintCompilation"])
    if not failures:
        match = RETRANSFORMED.search(proc.agent_log)
        expect(match is not None and int(match.group(1)) >= 100,
               "the early classes with allocation sites are retransformed (%s)" % (match.group(0) if match else None))
        compiled = {m.group(1) for m in re.finditer(r"\s4\s+%s::(\w+)" % APP, out)}
        expect(set(EXPECTED) <= compiled, "C2 compiled every kind's method (missing %s)"
               % sorted(set(EXPECTED) - compiled))
        rows = main_thread_rows(cs, os.path.join(work, "seen", "seen.snapshot"))
        for kind, per in EXPECTED.items():
            method = "%s.%s" % (APP, kind)
            expected = COUNT * per + (1 if kind == "putNodes" else 0)
            expect(under(rows, method) == expected, "%s: %d objects recorded (%d)" % (kind, expected, under(rows, method)))
        for method, kind in (("java.util.HashMap.newNode", "putNodes"), ("java.lang.Integer.valueOf", "box"),
                             ("%s$Box.copy" % APP, "cloneObjects"), ("java.util.ArrayList.clone", "cloneLists"),
                             ("%s$Base.clone" % APP, "cloneDerived"), ("%s$Plain.copy" % APP, "clonePlain"),
                             ("NamedCopy.get", "cloneNamedSuper"), ("%s$Overriding.clone" % APP, "cloneNamedOverride"),
                             ("%s$Maker.ints" % APP, "interfaceStatic"), ("%s$Maker.longs" % APP, "interfaceDefault"),
                             ("%s$Maker.privateShorts" % APP, "interfacePrivate"), ("java.util.List.of", "listOf")):
            booked = at([(c, n) for c, n in rows if "%s.%s" % (APP, kind) in n], method)
            expect(booked >= COUNT, "%s: its objects are booked at %s (%d)" % (kind, method, booked))

    failures_before = len(failures)
    run(java, library, classes, os.path.join(work, "interpreted"), "", INTERPRETED, 2, 0, ["-Xint"])
    if len(failures) == failures_before:
        rows = main_thread_rows(cs, os.path.join(work, "interpreted", "seen.snapshot"))
        for kind, method in (("cloneInts", "%s.cloneInts" % APP), ("cloneObjects", "%s$Box.copy" % APP),
                             ("cloneDerived", "%s$Base.clone" % APP), ("clonePlain", "%s$Plain.copy" % APP),
                             ("cloneNamedSuper", "NamedCopy.get"),
                             ("cloneNamedOverride", "%s$Overriding.clone" % APP)):
            # Other threads' allocations between two of the loop's shift
            # which copies are taken, one each.
            expect(abs(at(rows, method) - INTERPRETED // 2) <= INTERPRETED // 100,
                   "interpreted, each 2nd: %s: half its %d copies recorded at %s (%d)"
                   % (kind, INTERPRETED, method, at(rows, method)))
            # Nothing more anywhere below the kind: a second report of a
            # copy (an override's caller) would take the other half.
            expect(under(rows, "%s.%s" % (APP, kind)) == at(rows, method),
                   "interpreted, each 2nd: %s: nothing recorded elsewhere (%d)"
                   % (kind, under(rows, "%s.%s" % (APP, kind))))

    failures_before = len(failures)
    proc, _ = run(java, library, classes, os.path.join(work, "off"), "disablealloc", 1000, 1, 1, [])
    if len(failures) == failures_before:
        expect(RETRANSFORMED.search(proc.agent_log) is None, "disablealloc: no class is retransformed")
        rows = main_thread_rows(cs, os.path.join(work, "off", "seen.snapshot"))
        early = {m: at(rows, m) for m in ("java.util.HashMap.newNode", "java.lang.Integer.valueOf",
                                          "java.util.Arrays.copyOf")}
        expect(not any(early.values()), "disablealloc: nothing recorded inside the early classes (%s)" % early)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
