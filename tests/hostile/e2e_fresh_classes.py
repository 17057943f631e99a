#!/usr/bin/env python3
"""FreshClassAllocations under sampling with every allocation recorded and a
1 ms sampling period, run after run on a real JVM (-Xcheck:jni,
-Xverify:all): application threads register methods, classes and frames
under the agent lock while the sampler's passes find them in the agent's
callbacks and capture them again once the pass has let the lock go. A
capture that used the method registry without the lock crashed such runs
now and then on some machines (a hash table assertion during a rehash, a
segmentation fault in the string pool; none in 32 runs on ours), hence many
short runs; the sanitizer build's lock checks stop the first run at such a
use. Each run is bounded by a time-out; a run that dies,
hangs or does not reach its end fails the test.

Usage: e2e_fresh_classes.py JAVA LIBRARY CLASSES RUNS MILLIS
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402


def main():
    java, library, classes, runs, millis = sys.argv[1:6]
    agent = "-agentpath:%s=sampling,alloceach=1,samplingperiod=1" % library
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-XX:-CreateCoredumpOnCrash", agent, "-cp", classes,
           "hostile.FreshClassAllocations", millis]
    failures = 0
    for run in range(int(runs)):
        try:
            result = javarun.run(cmd, 120)
        except subprocess.TimeoutExpired:
            print("FAIL: run %d did not end within 120 s" % run)
            failures += 1
            continue
        out = result.stdout.decode("utf-8", "replace")
        made = re.search(r"^classes (\d+)$", out, re.M)
        ok = (result.returncode == 0 and "E2E-DONE" in out.splitlines() and
              not re.search(r"hs_err|Assertion failed|Exception in thread|WARNING in native method", out))
        print("%s: run %d, exit %d, %s classes" % ("ok" if ok else "FAIL", run, result.returncode,
                                                  made.group(1) if made else "no"))
        if not ok:
            print(out[-4000:])
            failures += 1
    if failures:
        print("%d of %s run(s) failed" % (failures, runs))
        sys.exit(1)


if __name__ == "__main__":
    main()
