#!/usr/bin/env python3
"""End-to-end: an exit during the agent's start-up never loses the exit
snapshot in silence, in a real JVM (-Xcheck:jni, -Xverify:all).

A Java agent named before the profiling agent (-javaagent first) gets its
VMInit first and calls System.exit(42) from premain, or from a thread it
starts there 0-120 ms later, while allocation recording is to start with
the VM:
- from premain itself the profiling agent's start-up never runs: the exit
  says "snapshot on exit not made: ..." on standard error (not with quiet)
  and in the log, and the status stays 42;
- from the other thread the exit waits for the start-up pass and writes the
  memory snapshot, also when the exit reached the VM's death before the
  start-up pass had begun ("begun").
Before, all of these exits ended with 42, no snapshot and no word why.

Usage: e2e_exit_during_startup.py JAVA LIBRARY CLASSES WORK_DIR
"""

import glob
import os
import shutil
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

PREFIX = "[Corvane Java Profiler 9.0.8]"
MANIFEST = ("Manifest-Version: 1.0\r\n"
            "Premain-Class: ExitInPremainAgent\r\n"
            "\r\n")
NOT_MADE = "snapshot on exit not made: the VM exited on its starting thread before the agent's start-up had run"
DELAYS_MS = [0, 0, 10, 20, 40, 60, 80, 100, 120]

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def build_agent_jar(classes, work):
    jar = os.path.join(work, "exit-in-premain.jar")
    with zipfile.ZipFile(jar, "w") as out:
        out.writestr("META-INF/MANIFEST.MF", MANIFEST)
        for name in sorted(os.listdir(classes)):
            if name.startswith("ExitInPremainAgent") and name.endswith(".class"):
                out.write(os.path.join(classes, name), name)
    return jar


def run(java, library, classes, jar, work, premain, quiet):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    agent = "-agentpath:%s=alloceach=1,%stmpdir=%s,dir=%s" % (library, "quiet," if quiet else "", work, work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-javaagent:%s=%s" % (jar, premain), agent,
           "-cp", classes, "ExitInPremainAgent"]
    proc = javarun.run(cmd, timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    return proc.returncode, out, proc.agent_log, glob.glob(os.path.join(work, "*.snapshot"))


def main():
    java, library, classes, work = sys.argv[1:5]
    library, classes = os.path.abspath(library), os.path.abspath(classes)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    jar = build_agent_jar(classes, work)
    for quiet in (False, True):
        what = "exit from premain" + (", quiet" if quiet else "")
        status, out, log, files = run(java, library, classes, jar, os.path.join(work, "now"), "now", quiet)
        expect(status == 42, "%s: the status stays the application's (%d)" % (what, status))
        said = [l for l in out.splitlines() if NOT_MADE in l]
        expect(len(said) == (0 if quiet else 1) and (quiet or said[0].startswith(PREFIX)),
               "%s: standard error says the snapshot was not made and why (%s)" % (what, said))
        expect(NOT_MADE in log, "%s: the log says so" % what)
        expect(files == [], "%s: no snapshot (%s)" % (what, files))
        if status != 42 or NOT_MADE not in log:
            print(out[-3000:])
            print(log[-3000:])
    for i, delay in enumerate(["begun"] + DELAYS_MS):
        what = "exit begun before the start-up" if delay == "begun" else "exit %d ms after premain" % delay
        status, out, log, files = run(java, library, classes, jar, os.path.join(work, "after%d" % i),
                                      delay if delay == "begun" else "after=%d" % delay, True)
        expect(status == 42, "%s: the status stays the application's (%d)" % (what, status))
        made = [f for f in files if f.endswith("-memory.snapshot")]
        expect(len(made) == 1 and "snapshot on exit captured: " + made[0] in log,
               "%s: the memory snapshot is written after the start-up (%s)" % (what, files))
        expect("main ended" not in out, "%s: the exit came before main's end" % what)
        if len(made) != 1:
            print(out[-3000:])
            print(log[-3000:])
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
