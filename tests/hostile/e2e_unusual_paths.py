#!/usr/bin/env python3
"""Start-up with a FIFO (no writer ever comes), a device and a directory
named where the agent's options expect a file, on a real JVM (-Xcheck:jni,
-Xverify:all): each run must end within its time-out as the program does
without the agent, and the log must name what was skipped. The program
looks up a class and a resource that no class path element holds, so every
element that reached the class loader's search is searched.

tmpdir= naming something that is no directory keeps its refusal ("Cannot
start", the class archive has nowhere to go), which must come at once; so
must that of a dir= naming one (the exit snapshot would have nowhere to go),
and that of filters= or walltimespec= naming no regular file (the built-in
filters would stand in for the file named), looked at without being opened.

Usage: e2e_unusual_paths.py JAVA LIBRARY CLASSES WORKDIR
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []
TIMEOUT = 60


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def main():
    java, library, classes, workdir = sys.argv[1:5]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    fifo = os.path.join(workdir, "probes.jar")
    os.mkfifo(fifo)
    directory = os.path.join(workdir, "dir.jar")
    os.mkdir(directory)

    def skipped_element(path):
        return r"probe class path element %s skipped: it is neither a directory nor a regular file" % re.escape(path)

    def filter_file(option, path):
        return r"Cannot start: invalid option: '%s' value is invalid: %s=%s: %s is not a regular file" % (
            option, option, re.escape(path), re.escape(path))

    # (what, options, JVM arguments, patterns the log must hold, refused)
    cases = [
        ("probe class path of a FIFO, a device and a directory",
         "probeclasspath=%s,probeclasspath=/dev/zero,probeclasspath=%s,probe=forms.NoSuchProbe" % (fifo, directory), [],
         [skipped_element(fifo), skipped_element("/dev/zero"), r"probe class forms\.NoSuchProbe: class not found"],
         False),
        ("probe boot class path of a FIFO and a device",
         "probebootclasspath=%s,probebootclasspath=/dev/null,probe=forms.NoSuchProbe" % fifo, [],
         [skipped_element(fifo), skipped_element("/dev/null")], False),
        ("filters of a FIFO", "tracing,filters=%s" % fifo, [], [filter_file("filters", fifo)], True),
        ("filters of a device", "tracing,filters=/dev/zero", [], [filter_file("filters", "/dev/zero")], True),
        ("wall-time methods of a FIFO", "sampling,walltimespec=%s" % fifo, [], [filter_file("walltimespec", fifo)],
         True),
        ("wall-time methods of a directory", "sampling,walltimespec=%s" % directory, [],
         [filter_file("walltimespec", directory)], True),
        ("snapshot directory of a FIFO", "onexit=snapshot,dir=%s" % fifo, [],
         [r"Cannot start: invalid option: 'dir' value is invalid: dir=%s: %s is not a directory"
          % (re.escape(fifo), re.escape(fifo))], True),
        ("heap dump path of a FIFO", "", ["-XX:+HeapDumpOnOutOfMemoryError", "-XX:HeapDumpPath=" + fifo], [], False),
        ("class archive directory of a FIFO", "tmpdir=%s" % fifo, [], [r"Cannot start: failed to create file"], True),
    ]
    for what, options, jvm_arguments, patterns, refused in cases:
        agent = "-agentpath:" + library + ("=" + options if options else "")
        cmd = [java, "-Xcheck:jni", "-Xverify:all"] + jvm_arguments + [agent, "-cp", classes, "forms.Quiet"]
        try:
            result = javarun.run(cmd, TIMEOUT)
        except subprocess.TimeoutExpired:
            expect(False, "%s: the JVM ended within %d s" % (what, TIMEOUT))
            continue
        out = result.stdout.decode("utf-8", "replace")
        if refused:
            expect(result.returncode == 1 and "E2E-DONE" not in out, "%s: start-up refused" % what)
        else:
            expect(result.returncode == 0 and "E2E-DONE" in out.splitlines(), "%s: the program ran to its end" % what)
            expect("no such class" in out and "resources 0" in out, "%s: the lookups answered as without the agent" %
                   what)
        for pattern in patterns:
            expect(re.search(pattern, result.agent_log + out) is not None, "%s: logged /%s/" % (what, pattern))
        if failures:
            print(out[-2000:])
            print(result.agent_log[-2000:])
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
