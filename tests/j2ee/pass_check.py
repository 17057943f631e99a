#!/usr/bin/env python3
"""The J2EE pass on a compiled fixture, loaded back with verification on.

Usage: pass_check.py TOOL JAVA CLASSES SERVLET_JAR WORK

j2eepass.Fixture (compiled into CLASSES) goes through the pass
(j2ee_pass_tool, callbacks pointed at j2eepass.Recorder) into WORK; then
j2eepass.Check runs with WORK before CLASSES on the class path, under
-Xverify:all and -Xcheck:jni, and checks what each call returned and what
the inserted blocks handed the callbacks.
"""

import os
import shutil
import subprocess
import sys


def main(argv):
    tool, java, classes, servlet_jar, work = argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "j2eepass"))
    source = os.path.join(classes, "j2eepass", "Fixture.class")
    target = os.path.join(work, "j2eepass", "Fixture.class")
    tool_run = subprocess.run([tool, source, target, "j2eepass/Recorder"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
    out = tool_run.stdout.decode("utf-8", "replace")
    print(out)
    failures = []
    if tool_run.returncode != 0:
        failures.append("the tool fails")
    expected = {"prepareStatement", "execute", "executeUpdate", "close", "lookup", "service"}
    edited = {line.split()[1].split("(")[0] for line in out.splitlines() if line.startswith("EDITED")}
    kept = [line for line in out.splitlines() if line.startswith("KEPT")]
    if edited != expected or kept:
        failures.append("edited %s, kept %s; expected every J2EE method edited" % (sorted(edited), kept))
    if "execute(I)Z" in out:
        failures.append("a method outside the table was offered to the pass")
    check = subprocess.run([java, "-Xverify:all", "-Xcheck:jni", "-cp",
                            os.pathsep.join([work, classes, servlet_jar]), "j2eepass.Check"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check_out = check.stdout.decode("utf-8", "replace")
    print(check_out)
    if check.returncode != 0:
        failures.append("the instrumented fixture fails its checks (or the verifier refuses it)")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
