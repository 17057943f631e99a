#!/usr/bin/env python3
"""End-to-end: another Java agent that retransforms every modifiable class
(the profiler's Callback class included) over and over, while the program
switches CPU tracing on and off, never hangs the JVM. Tracing redefines the
Callback class; the other agent's retransformation holds that class while
its hook calls wait for the agent lock, so a redefinition made under that
lock closes a cycle. Each run is bounded by a time-out; a run that outlives
it is a hang. In a real JVM, -Xcheck:jni, -Xverify:all.

Usage: e2e_retransforming_agent.py JAVA LIBRARY CLASSES WORK_DIR [RUNS]
"""

import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

# At least this many switches, and as many more as the other agent's rounds last.
SWITCHES = 50
# A run takes a few seconds on two loaded CPUs; a hung one never ends.
TIMEOUT = 120
MANIFEST = ("Manifest-Version: 1.0\r\n"
            "Premain-Class: RetransformAllAgent\r\n"
            "Can-Retransform-Classes: true\r\n"
            "\r\n")


def build_agent_jar(classes, work):
    jar = os.path.join(work, "retransform-all.jar")
    with zipfile.ZipFile(jar, "w") as out:
        out.writestr("META-INF/MANIFEST.MF", MANIFEST)
        for name in sorted(os.listdir(classes)):
            if name.startswith("RetransformAllAgent") and name.endswith(".class"):
                out.write(os.path.join(classes, name), name)
    return jar


def our_jni_warnings(out):
    """The -Xcheck:jni warnings, but for those in the JDK's own natives of
    java.lang.instrument (on JDK 17 getAllLoadedClasses and
    retransformClasses keep a local reference per class, past the frame's
    capacity, with no profiler loaded too), which are the other agent's."""
    lines = out.splitlines()
    return [line for i, line in enumerate(lines) if line.startswith("WARNING")
            and not (i + 1 < len(lines) and "at sun.instrument.InstrumentationImpl." in lines[i + 1])]


def main():
    java, library, classes, work = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    jar = build_agent_jar(os.path.abspath(classes), work)
    agent = "-agentpath:%s=quiet,dir=%s" % (os.path.abspath(library), work)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", agent, "-javaagent:" + jar, "-cp", os.path.abspath(classes),
           "TracingSwitchApp", str(SWITCHES)]
    hangs = 0
    failures = []
    for run in range(runs):
        def stacks(pid):
            jstack = os.path.join(os.path.dirname(java), "jstack")
            if os.path.exists(jstack):
                dump = subprocess.run([jstack, str(pid)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=30).stdout.decode("utf-8", "replace")
                print("\n".join(line for line in dump.splitlines() if "Retransform" in line or "Callback" in line
                                or line.startswith('"main"'))[:3000])
        try:
            result = javarun.run(cmd, TIMEOUT, on_timeout=stacks)
        except subprocess.TimeoutExpired:
            hangs += 1
            print("FAIL: run %d hung (no end within %d s)" % (run + 1, TIMEOUT))
            continue
        out = result.stdout.decode("utf-8", "replace")
        if result.returncode != 0 or "done switches=" not in out:
            failures.append("run %d: status %d, output:\n%s" % (run + 1, result.returncode, out[-2000:]))
        elif our_jni_warnings(out):
            failures.append("run %d: -Xcheck:jni warned:\n%s" % (run + 1, "\n".join(our_jni_warnings(out))[-2000:]))
        else:
            print("ok: run %d ended (%s)" % (run + 1, out.strip().splitlines()[-1]))
    print("%d of %d runs hung" % (hangs, runs))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if hangs or failures else 0


if __name__ == "__main__":
    sys.exit(main())
