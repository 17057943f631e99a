#!/usr/bin/env python3
"""What the VM reports of its collections, by collector: CollectionsReported.java
under a minimal JVMTI agent of its own (gc_finish_count.c, which counts the
GarbageCollectionFinish events and holds a canary: a JNI weak reference to
a fresh object nothing refers to) runs each kind of collection a program can
make with a class of a dropped loader before it. Printed per collector and
action: the collections -Xlog:gc shows, the events the VM posted, whether the
canary was freed and whether the class was unloaded (one second after the
action). A collection that unloads the class or frees the canary without an
event is one the VM does not report (engines/CollectionCount.h).

Usage: collections_reported.py JAVA [--collectors serial,parallel,g1,g1-concurrent,zgc,shenandoah]
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ACTIONS = ["young", "full", "histogram", "histolive", "dump", "metaspace"]
COLLECTORS = {
    "serial": (["-XX:+UseSerialGC"], ACTIONS),
    "parallel": (["-XX:+UseParallelGC"], ACTIONS),
    "g1": (["-XX:+UseG1GC"], ACTIONS),
    "g1-concurrent": (["-XX:+UseG1GC", "-XX:+ExplicitGCInvokesConcurrent", "-XX:MaxTenuringThreshold=0"],
                      ["concurrent"]),
    "zgc": (["-XX:+UseZGC"], ACTIONS),
    "shenandoah": (["-XX:+UseShenandoahGC"], ACTIONS),
}
# A collection's end in -Xlog:gc: its name, then the heap before and after.
ENDED = re.compile(r"GC\(\d+\) (.*?) \d+[KMG]\S*->")
END = re.compile(r"^END (\w+) finishes (\d+) canary (\w+) class (\w+)$")


def build(java, work):
    home = os.path.dirname(os.path.dirname(os.path.realpath(java)))
    include = os.path.join(home, "include")
    agent = os.path.join(work, "libgc_finish_count.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-I" + include, "-I" + os.path.join(include, "linux"),
                    os.path.join(HERE, "gc_finish_count.c"), "-o", agent], check=True)
    subprocess.run([os.path.join(home, "bin", "javac"), "-d", work, os.path.join(HERE, "CollectionsReported.java")],
                   check=True)
    return agent


def run(java, agent, work, options, actions):
    command = [java, "-agentpath:" + agent, "-Xmx256m", "-XX:MetaspaceSize=16m", "-Xlog:gc:stdout"] + options
    command += ["-cp", work, "CollectionsReported", work] + actions
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    text = out.stdout.decode("utf-8", "replace")
    if out.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (out.returncode, " ".join(command), text[-3000:]))
    rows, seen = [], None
    for line in text.splitlines():
        if line.startswith("BEGIN "):
            seen = collections.Counter()
        elif END.match(line):
            action, finishes, canary, klass = END.match(line).groups()
            shown = ", ".join(("%dx " % n if n > 1 else "") + name for name, n in seen.items()) or "none"
            rows.append((action, shown, int(finishes), canary, klass))
            seen = None
        elif seen is not None and ENDED.search(line):
            seen[ENDED.search(line).group(1)] += 1
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("java")
    parser.add_argument("--collectors", default=",".join(COLLECTORS))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-collections-")
    try:
        agent = build(args.java, work)
        print("%-14s %-10s %-7s %-9s %-9s %s" % ("collector", "action", "events", "canary", "class",
                                                 "collections (-Xlog:gc)"))
        for name in args.collectors.split(","):
            options, actions = COLLECTORS[name]
            for action, shown, finishes, canary, klass in run(args.java, agent, work, options, actions):
                print("%-14s %-10s %-7d %-9s %-9s %s" % (name, action, finishes, canary, klass, shown))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
