#!/usr/bin/env python3
"""End-to-end: a process killed while it writes its exit snapshot (as the
kernel's out-of-memory killer stops a process that grows during a memory
snapshot) leaves no file under a snapshot's final name that is not a whole
snapshot, in a real JVM (-Xcheck:jni, -Xverify:all).

A memory snapshot of a few million objects is killed with SIGKILL at the
first sight of its temporary file and again part way through. Afterwards
every "*.snapshot" in the directory reads whole, and the temporary file left
behind is "<final name>.XXXXXX.incomplete".

Usage: e2e_killed_exit_snapshot.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

# Small objects kept reachable: the memory snapshot of these takes seconds,
# most of it writing.
OBJECTS = 600000
# (what, seconds between the first sight of the temporary file and the kill)
KILLS = [("killed at the first sight of its temporary file", 0.0),
         ("killed part way through", 0.3)]
TEMPORARY = re.compile(r"^killed-[0-9-]+-(\d+)-memory\.snapshot\.[A-Za-z0-9]{6}\.incomplete$")

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def listing(directory):
    try:
        return sorted(os.listdir(directory))
    except OSError:
        return []


def kill_during_snapshot(java, library, classes, directory, delay):
    """Starts the program, kills it delay seconds after its temporary file
    appears; the directory's names just before the kill and after it."""
    agent = "-agentpath:%s=onexit=memory,quiet,sessionname=killed,dir=%s" % (os.path.abspath(library), directory)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xmx128m", agent, "-cp", os.path.abspath(classes),
           "ExitApp", "heap", str(OBJECTS)]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 120
        # Only the snapshot's temporary file: at start-up the agent makes and
        # removes a trial file of its own in the directory (to see that files
        # can be made there), which a listing may catch.
        while time.monotonic() < deadline and proc.poll() is None:
            if any(TEMPORARY.match(n) for n in listing(directory)):
                break
            time.sleep(0.002)
        time.sleep(delay)
        before = listing(directory)
        proc.send_signal(signal.SIGKILL)
        out, _ = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        try:
            os.remove(javarun.agent_log_path(proc.pid))
        except OSError:
            pass
    return proc, before, listing(directory), out.decode("utf-8", "replace")


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot
    for i, (what, delay) in enumerate(KILLS):
        directory = os.path.join(work, "killed-%d" % i)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        started = time.monotonic()
        proc, before, after, out = kill_during_snapshot(java, library, classes, directory, delay)
        print("%s: %.1f s; before the kill %s, after it %s" % (what, time.monotonic() - started, before, after))
        expect(proc.returncode == -signal.SIGKILL, "%s: the process died of the kill (status %s)"
               % (what, proc.returncode))
        expect(any(n.endswith(".incomplete") for n in before),
               "%s: the snapshot was being written when the kill came" % what)
        for name in (n for n in after if n.endswith(".snapshot")):
            try:
                cvpsnapshot.read_snapshot(os.path.join(directory, name))
                expect(True, "%s: %s reads whole" % (what, name))
            except (OSError, cvpsnapshot.FormatError) as e:
                expect(False, "%s: %s, a final name, holds no whole snapshot (%s)" % (what, name, e))
        left = [n for n in after if not n.endswith(".snapshot")]
        if any(n.endswith(".incomplete") for n in before) and not any(n.endswith(".snapshot") for n in after):
            m = TEMPORARY.match(left[0]) if len(left) == 1 else None
            expect(m is not None and int(m.group(1)) == proc.pid,
                   "%s: only the temporary file is left, named after the snapshot and incomplete (%s)"
                   % (what, left))
        if proc.returncode != -signal.SIGKILL:
            print(out[-3000:])
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
