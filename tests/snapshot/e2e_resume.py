#!/usr/bin/env python3
"""End-to-end test: every thread a snapshot capture suspends runs again.

Runs ResumeChurnApp under the agent (sampling on, a snapshot at exit,
-Xcheck:jni, full verification): two threads capture snapshots over and
over while steady workers run and short-lived threads start and end. The
program checks that the workers move after every capture and that every
thread finishes; a thread left suspended would hang it, so the run is
bounded, and on expiry the thread dump (jcmd Thread.print) is shown before
the process is killed.

Usage: e2e_resume.py JAVA LIBRARY CLASSES WORK_DIR [CAPTURES]
"""

import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

BOUND_S = 240


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def thread_dump(java, pid):
    jcmd = os.path.join(os.path.dirname(java), "jcmd")
    try:
        out = subprocess.run([jcmd, str(pid), "Thread.print"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=30).stdout
        print(out.decode("utf-8", "replace"))
    except (OSError, subprocess.TimeoutExpired) as e:
        print("no thread dump: %s" % e)


def main():
    java, library, classes, work = sys.argv[1:5]
    captures = sys.argv[5] if len(sys.argv) > 5 else "60"
    shutil.rmtree(work, ignore_errors=True)
    exit_dir = os.path.join(work, "exit")
    os.makedirs(exit_dir)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xmx256m",
           "-agentpath:%s=sampling,onexit=snapshot,quiet,dir=%s" % (library, exit_dir),
           "-cp", classes, "ResumeChurnApp", work, captures]
    try:
        proc = javarun.run(cmd, timeout=BOUND_S, on_timeout=lambda pid: thread_dump(java, pid))
    except subprocess.TimeoutExpired:
        fail("the program did not end within %d s: a thread suspended by a capture was probably never "
             "resumed (thread dump above)" % BOUND_S)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect("STUCK" not in out, "no thread stayed stopped after a capture")
    expect(proc.returncode == 0 and "RESULT ok" in out,
           "every capture succeeded and every thread finished (status %d)" % proc.returncode)
    expect("WARNING" not in out, "the JNI checker printed no warning")
    expect(len(glob.glob(os.path.join(exit_dir, "*.snapshot"))) == 1, "the snapshot at exit was written")
    print("PASS")


if __name__ == "__main__":
    main()
