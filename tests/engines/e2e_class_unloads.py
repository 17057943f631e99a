#!/usr/bin/env python3
"""End-to-end: a class unloaded by a heap inspection shows as unloaded in the
next snapshot, under every collector (-Xcheck:jni, full verification).

ClassUnloadsApp drops the loader of a class between two snapshots while
this script runs `jcmd <pid> GC.class_histogram` against it, whose full
collection unloads the class. Under Serial and Parallel on JDK 17 the VM
does not report that collection: a table write that trusted the count of
reported collections skipped its look for unloaded classes, and the second
snapshot showed the class only "loaded". The second snapshot's "Class
Loading" table must hold the unload exactly when the VM's class+unload log
had it when the snapshot began; a write with nothing before it since the
last (the third) must not look under Serial, Parallel and G1, and must look
under ZGC chosen by a jlink image's own options (--add-options), which no
command line or environment shows: the agent asks the VM for its collector.

Usage: e2e_class_unloads.py JAVA LIBRARY CLASSES UNLOAD_CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402
from checks import expect, finish, skip  # noqa: E402

CLASS = "unload.Unloadable"
COLLECTOR_LINE = re.compile(r"the VM's collector: ([^\n]*?); (every table write looks|a table write skips)")
WRITE_LINE = re.compile(r"table write: (no look|looked)")
WAIT_S = 60


def wait_for(path, proc_done):
    deadline = time.time() + WAIT_S
    while not os.path.exists(path):
        if proc_done.is_set() or time.time() > deadline:
            return False
        time.sleep(0.02)
    return True


def drive(work, jcmd, done, seen):
    """The driver's side of ClassUnloadsApp's steps (see there)."""
    if not wait_for(os.path.join(work, "wrote-0"), done):
        return
    pid = int(open(os.path.join(work, "pid")).read())
    # The agent asks the VM for its collector on its sampler thread after
    # the first snapshot wanted to know; the next snapshot's look can then
    # count as one that asked about every class.
    deadline = time.time() + WAIT_S
    while time.time() < deadline and not done.is_set():
        try:
            with open(javarun.agent_log_path(pid), "rb") as log:
                if COLLECTOR_LINE.search(log.read().decode("utf-8", "replace")):
                    seen["asked"] = True
                    break
        except OSError:
            pass
        time.sleep(0.05)
    open(os.path.join(work, "go-0"), "w").close()
    if not wait_for(os.path.join(work, "wrote-1"), done):
        return
    try:
        # On a busy machine the attach can take longer than jcmd's 10 s.
        histogram = subprocess.run([jcmd, "-J-Dsun.tools.attach.attachTimeout=%d" % (WAIT_S * 1000), str(pid),
                                    "GC.class_histogram"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=2 * WAIT_S)
        seen["jcmd"] = histogram.returncode
    except subprocess.TimeoutExpired:
        seen["jcmd"] = "timed out"
    with open(os.path.join(work, "unload.log")) as log:
        seen["unloaded"] = ("unloading class " + CLASS) in log.read()
    open(os.path.join(work, "go-1"), "w").close()


def class_loading(reader_dir, path):
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    snap = cvpsnapshot.read_snapshot(path)
    rows = [r for r in snap.table("Class Loading").values() if r.get("stamp", 0) > 0]
    return [(snap.string(r["Class"]), snap.string(r["Loaded or Unloaded"])) for r in rows]


def run(what, java, jcmd, library, classes, unload_classes, reader_dir, work, options, count_proves):
    print("--- %s" % what)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xlog:class+unload=info:file=%s" % os.path.join(work, "unload.log")]
    cmd += options + ["-agentpath:%s=debug=sweeps,quiet" % library, "-cp", classes, "ClassUnloadsApp", work,
                      unload_classes]
    done = threading.Event()
    seen = {}
    driver = threading.Thread(target=drive, args=(work, jcmd, done, seen))
    driver.start()
    try:
        proc = javarun.run(cmd, timeout=240)
    finally:
        done.set()
        driver.join()
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0 and "E2E-DONE" in out, "%s: the program ends normally (%d)" % (what, proc.returncode))
    expect("WARNING" not in out, "%s: the JNI checker printed no warning" % what)
    if proc.returncode != 0:
        return
    named = COLLECTOR_LINE.search(proc.agent_log)
    expect(seen.get("asked") and named is not None, "%s: the agent asked the VM for its collector before the first "
           "snapshot (%s)" % (what, named.group(1) if named else "no such line in the log"))
    expect(seen.get("jcmd") == 0, "%s: jcmd GC.class_histogram ran (%s)" % (what, seen.get("jcmd")))

    # The class unloaded in the inspection, which the second snapshot shows.
    unloaded = seen.get("unloaded", False)
    if count_proves:
        expect(unloaded, "%s: the heap inspection unloaded the class (class+unload log)" % what)
    second = class_loading(reader_dir, os.path.join(work, "second.snapshot"))
    expect((CLASS, "loaded") in second, "%s: the second snapshot holds the load row" % what)
    expect(((CLASS, "unloaded") in second) == unloaded, "%s: the second snapshot holds an unload row exactly when "
           "the VM had unloaded the class before it (%s)" % (what, "unloaded" if unloaded else "not unloaded"))

    # Which writes looked: the second after the inspection; the third, with
    # nothing between, only where the count of collections proves nothing.
    writes = WRITE_LINE.findall(proc.agent_log)
    expect(len(writes) == 4, "%s: four table writes logged (%s)" % (what, writes))
    if len(writes) == 4:
        expect(writes[2] == "looked", "%s: the write after the inspection looked" % what)
        third = "no look" if count_proves else "looked"
        expect(writes[3] == third, "%s: the write right after it: %s" % (what, third))
    if named is not None:
        says = "a table write skips" if count_proves else "every table write looks"
        expect(named.group(2) == says, "%s: the log says: %s" % (what, says))
        expect(("ZGC" in named.group(1)) == (not count_proves), "%s: the VM named %s" % (what, named.group(1)))


def main():
    java, library, classes, unload_classes, reader_dir, work = sys.argv[1:7]
    jdk = os.path.dirname(os.path.dirname(os.path.realpath(java)))
    jcmd = os.path.join(jdk, "bin", "jcmd")
    for name, options in [("Serial", ["-XX:+UseSerialGC"]), ("Parallel", ["-XX:+UseParallelGC"]),
                          ("G1", ["-XX:+UseG1GC"])]:
        run(name, java, jcmd, library, classes, unload_classes, reader_dir, os.path.join(work, name), options, True)

    # ZGC from the image's own options: nothing the agent could read names it.
    image = os.path.join(work, "zgc-image")
    shutil.rmtree(image, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    linked = subprocess.run([os.path.join(jdk, "bin", "jlink"), "--add-modules", "java.base,java.management",
                             "--add-options=-XX:+UseZGC", "--output", image], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    expect(linked.returncode == 0, "jlink made an image whose options choose ZGC: %s"
           % linked.stdout.decode("utf-8", "replace").strip())
    if linked.returncode == 0:
        image_java = os.path.join(image, "bin", "java")
        # ZGC reserves a multiple of the heap's address space, which the
        # sanitizer build's shadow memory leaves it no room for.
        version = subprocess.run([image_java, "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if version.returncode != 0:
            skip("ZGC does not start here: %s" % version.stdout.decode("utf-8", "replace").strip().splitlines()[0])
        else:
            run("ZGC (jlink image)", image_java, jcmd, library, classes, unload_classes, reader_dir,
                os.path.join(work, "ZGC"), [], False)
    finish()


if __name__ == "__main__":
    main()
