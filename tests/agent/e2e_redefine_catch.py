#!/usr/bin/env python3
"""End-to-end: another Java agent redefines a class about a hundred times a
second while four threads throw and catch through its methods, in a real
JVM (-Xcheck:jni, -Xverify:all), run after run, each bounded by a time-out.

JDK 17 hands the catch event's reader stack method ids that are sometimes
already stale under such redefinition, and naming them faults inside the
VM; the README names the limit and the options that avoid it. So every JDK
must run clean with "disableexceptiontelemetry,disablej2ee" (nothing reads
the catch event's stack), and the JDKs after 17 with the default options as
well. On JDK 17 the default options' runs are made and their crashes
counted, not judged: the count is the README's figure.

Usage: e2e_redefine_catch.py JAVA LIBRARY CLASSES WORK_DIR RUNS MILLIS
"""

import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

MANIFEST = ("Manifest-Version: 1.0\r\n"
            "Premain-Class: RedefiningAgent\r\n"
            "Can-Redefine-Classes: true\r\n"
            "\r\n")


def java_feature(java):
    out = subprocess.run([java, "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
    match = re.search(r'version "(\d+)', out)
    return int(match.group(1)) if match else 0


def main():
    java, library, classes, work, runs, millis = sys.argv[1:7]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    jar = os.path.join(work, "redefining-agent.jar")
    with zipfile.ZipFile(jar, "w") as out:
        out.writestr("META-INF/MANIFEST.MF", MANIFEST)
        for name in sorted(os.listdir(classes)):
            if name.startswith("RedefiningAgent") and name.endswith(".class"):
                out.write(os.path.join(classes, name), name)
    judged_default = java_feature(java) > 17
    failures = 0
    for options, judged in (("disableexceptiontelemetry,disablej2ee", True), ("", judged_default)):
        crashed = 0
        for run in range(int(runs)):
            agent = "-agentpath:" + library + ("=" + options if options else "")
            cmd = [java, "-Xcheck:jni", "-Xverify:all", "-XX:-CreateCoredumpOnCrash", "-XX:ErrorFile=" +
                   os.path.join(work, "hs_err_%p.log"), "-javaagent:%s=ThrowCatchApp" % jar, agent, "-cp", classes,
                   "ThrowCatchApp", millis]
            try:
                result = javarun.run(cmd, 120)
                out = result.stdout.decode("utf-8", "replace")
                ok = (result.returncode == 0 and "E2E-DONE" in out.splitlines() and "REDEFINED" in out.splitlines() and
                      "WARNING" not in out)
            except subprocess.TimeoutExpired:
                out, ok = "did not end within 120 s", False
            if not ok:
                crashed += 1
                print(out[-2000:])
        label = options or "default options"
        print("%s: %d of %s runs failed%s" % (label, crashed, runs, "" if judged else " (counted, not judged)"))
        if judged and crashed:
            failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
