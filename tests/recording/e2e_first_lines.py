#!/usr/bin/env python3
"""End-to-end test: allocation recording started with the VM (alloceach=1)
sees what main allocates from its first line, inside the JDK's earliest
classes too (HashMap's nodes, Integer's boxes, Arrays.copyOf's arrays):
FirstLinesApp makes COUNT of each within its first milliseconds and writes a
snapshot, which must book each kind at its JDK method under the app's
method at 95 to 105 % of COUNT, on the main thread, under -Xcheck:jni. The
early classes got their allocation callbacks before main began, so the
figure does not depend on how soon the program allocates.

Usage: e2e_first_lines.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

COUNT = 20000
APP = "FirstLinesApp"
RETRANSFORMED = re.compile(r"Allocation callbacks added to (\d+) of the (\d+) classes loaded before VMStart")
# (the app's method, the methods its objects are booked at, the objects of
# its own besides): COUNT objects each. Compiled code books the copies at
# the caller (Arrays.copyOf is an intrinsic there), the interpreter inside.
KINDS = (("boxes", ("java.lang.Integer.valueOf",), 0), ("nodes", ("java.util.HashMap.newNode",), 0),
         ("copies", ("java.util.Arrays.copyOf", APP + ".copies"), 1))

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def main_thread_rows(cs, path):
    """(count, frame path as method names, innermost first) of every
    allocation row of the main thread."""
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


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs  # noqa: E402

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cmd = [java, "-Xcheck:jni", "-agentpath:%s=alloceach=1,quiet,tmpdir=%s" % (library, work), "-cp", classes, APP,
           work, str(COUNT)]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out[-3000:])
    expect(proc.returncode == 0 and "E2E-DONE" in out and "capture=null" in out,
           "the program exits normally with its snapshot (%d)" % proc.returncode)
    expect("WARNING" not in out and "FATAL" not in out, "the JNI checker printed no warning")
    match = RETRANSFORMED.search(proc.agent_log)
    expect(match is not None and int(match.group(1)) >= 100,
           "the early classes with allocation sites are retransformed (%s)" % (match.group(0) if match else None))
    if failures:
        return 1
    rows = main_thread_rows(cs, os.path.join(work, "first.snapshot"))
    for method, leaves, own in KINDS:
        caller = "%s.%s" % (APP, method)
        booked = sum(count for count, names in rows if caller in names and names[0] in leaves) - own
        expect(0.95 * COUNT <= booked <= 1.05 * COUNT,
               "%s: %d of its %d objects recorded (%.1f %%) at %s"
               % (caller, booked, COUNT, 100.0 * booked / COUNT, " or ".join(leaves)))
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
