#!/usr/bin/env python3
"""End-to-end: what a start-up says about itself is true, in a real JVM
(-Xcheck:jni, -Xverify:all).

- Two copies of the library: the second is refused with a message that
  names the capability the first one holds (not the garbage collector), and
  the JVM exits with status 1.
- The same library named twice: the agent runs once, with its first options,
  and its log says that the second option string was ignored.
- A user whose home directory cannot take the log (run as "nobody", home
  /nonexistent; needs root): one line on standard error names the file the
  log went to instead, in the agent's private directory in /tmp, and why;
  every other line is in that file; with tmpdir= that file is in the
  private directory below the directory tmpdir= names, also when an option
  before tmpdir= is refused (the refusal is in that file).

Usage: e2e_startup_messages.py JAVA LIBRARY CLASSES WORK_DIR
"""

import os
import pwd
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

PREFIX = "[Corvane Java Profiler 9.0.8]"

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def java_command(java, agents, classes):
    return ([java, "-Xcheck:jni", "-Xverify:all", "-XX:-UsePerfData"]
            + ["-agentpath:%s=%s" % (os.path.abspath(lib), options) for lib, options in agents]
            + ["-cp", os.path.abspath(classes), "ExitApp", "keep"])


def agent_lines(text):
    return [l for l in text.splitlines() if l.startswith(PREFIX)]


def two_agents(java, library, classes, work):
    copy = os.path.join(work, "copy-of-libcvpagent.so")
    shutil.copyfile(library, copy)
    # (what, the second agent's library, its options)
    cases = [("a copy of the library", copy, "tracing"), ("the same library again", library, "tracing,quiet")]
    # Sampling writes a snapshot at exit: into the work directory.
    first = "sampling,dir=" + os.path.join(work, "snapshots")
    for what, second, options in cases:
        proc = javarun.run(java_command(java, [(library, first), (second, options)], classes), timeout=120)
        out = proc.stdout.decode("utf-8", "replace")
        if second == copy:
            expect(proc.returncode == 1, "%s: the JVM exits with status 1 (%d)" % (what, proc.returncode))
            refusal = [l for l in out.splitlines() if "Cannot start:" in l]
            expect(len(refusal) == 1 and "capability can_suspend: another agent (or another copy of this one)"
                   in refusal[0], "%s: the refusal names the capability another agent holds (%s)" % (what, refusal))
            expect("garbage collector" not in out, "%s: and does not blame the garbage collector" % what)
        else:
            expect(proc.returncode == 0 and "status=" in out, "%s: the program runs (status %d)"
                   % (what, proc.returncode))
            expect(re.search(r'ignored the options "tracing,quiet"', proc.agent_log) is not None,
                   "%s: the log says the second options were ignored" % what)
            expect(out.count("Loaded. Log file") == 1, "%s: the agent started once" % what)
        if proc.returncode not in (0, 1):
            print(out[-3000:])


def unwritable_home(java, library, classes, work):
    if os.geteuid() != 0:
        print("skipped: an unwritable home needs root to run as another user")
        return
    nobody = pwd.getpwnam("nobody")
    if os.access(nobody.pw_dir, os.W_OK):
        print("skipped: nobody's home %s is writable" % nobody.pw_dir)
        return
    # tmpdir= moves the private directory, the log's fallback with it: a
    # shared directory there, as /tmp is.
    shared = os.path.join(work, "shared-tmp")
    os.makedirs(shared)
    os.chmod(work, 0o755)
    os.chmod(shared, 0o1777)
    # (what, tmpdir=, the options, refused)
    cases = [("unwritable home", None, "", False),
             ("unwritable home, tmpdir=", shared, "tmpdir=" + shared, False),
             ("unwritable home, an option refused before tmpdir=", shared, "bogus,tmpdir=" + shared, True)]
    for what, tmpdir, options, refused in cases:
        cmd = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        cmd += java_command(java, [(library, options)], classes)
        # setpriv execs the JVM: the pid is the JVM's, which names its log.
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=120)
        err = err.decode("utf-8", "replace")
        fallback = "%s/cvp-%d/%d.log" % (tmpdir or "/tmp", nobody.pw_uid, proc.pid)
        if refused:
            expect(proc.returncode == 1 and "status=" not in out.decode(), "%s: start-up refused (%d)"
                   % (what, proc.returncode))
        else:
            expect(proc.returncode == 0 and "status=" in out.decode(), "%s: the program runs (%d)"
                   % (what, proc.returncode))
        expected = "%s Loaded. Log file: %s (%s/.cvp/log/%d.log cannot be created: " % (
            PREFIX, fallback, nobody.pw_dir, proc.pid)
        # Besides the word that these options write no snapshot at exit,
        # and a refusal's own lines.
        lines = [l for l in err.splitlines() if "]: no snapshot on exit: " not in l]
        if refused:
            lines = [l for l in lines if l.startswith(PREFIX) and "Cannot start: " not in l]
        expect(len(lines) == 1 and lines[0].startswith(expected),
               "%s: standard error holds one line, where the log went and why (%s)" % (what, lines))
        try:
            with open(fallback, encoding="utf-8", errors="replace") as f:
                logged = f.read()
            os.remove(fallback)
        except OSError:
            logged = ""
        said = ["Cannot start: invalid option: bogus"] if refused else ["JVMTI ", "built-in probes not in this build"]
        expect(all(s in logged for s in said),
               "%s: the log's lines are in %s (%d lines)" % (what, fallback, len(logged.splitlines())))


def main():
    java, library, classes, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    two_agents(java, library, classes, work)
    unwritable_home(java, library, classes, work)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
