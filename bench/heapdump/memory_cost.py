#!/usr/bin/env python3
"""What a memory snapshot costs in memory: HeapDumpApp's "linked" mode makes
COUNT small linked objects (a header, an int and a reference: 24 bytes with
compressed references) and keeps them until exit, under ParallelGC.

Three runs: without the agent; with onexit=memory (the capture at exit);
and with onexit=memory under Native Memory Tracking (whose own headers
would inflate the second run's figure), which prints the VM's native memory
at exit, after the capture, while the JVMTI tag table still holds a tag for
every object. Printed: each run's peak resident size (the kernel's maximum
for the process), the growth with the agent per object, the tag table
("Serviceability") per object, and the rest of the growth, which is the
agent's own buffers.

Usage: memory_cost.py JAVA LIBCVPAGENT WORK_DIR COUNT
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import time


def run(cmd):
    """(peak resident bytes, wall seconds, output) of one JVM."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit("failed (status %d): %s\n%s" % (status, " ".join(cmd), out[-3000:]))
    return usage.ru_maxrss * 1024, time.monotonic() - start, out


def nmt_committed(out, category):
    """The committed bytes NMT's exit report gives a category."""
    match = re.search(r"-\s+%s \(reserved=(\d+)(KB|MB)?, committed=(\d+)(KB|MB)?\)" % re.escape(category), out)
    if match is None:
        sys.exit("no NMT line for %s in:\n%s" % (category, out[-3000:]))
    scale = {None: 1, "KB": 1024, "MB": 1 << 20}[match.group(4)]
    return int(match.group(3)) * scale


def main():
    java, library, work, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    snapshots = os.path.join(work, "snapshots")
    base = [java, "-XX:+UseParallelGC"]
    program = ["-cp", os.path.join(work, "classes"), "HeapDumpApp", work, "linked", str(count)]
    agent = "-agentpath:%s=quiet,onexit=memory,dir=%s" % (library, snapshots)
    nmt = ["-XX:NativeMemoryTracking=summary", "-XX:+UnlockDiagnosticVMOptions", "-XX:+PrintNMTStatistics"]

    without, without_s, _ = run(base + program)
    with_agent, with_s, _ = run(base + [agent] + program)
    files = glob.glob(os.path.join(snapshots, "*.snapshot"))
    size = sum(os.path.getsize(f) for f in files)
    shutil.rmtree(snapshots, ignore_errors=True)
    if len(files) != 1:
        sys.exit("expected one snapshot at exit, found %d" % len(files))
    _, _, out = run(base + nmt + [agent] + program)
    shutil.rmtree(snapshots, ignore_errors=True)
    tags = nmt_committed(out, "Serviceability")

    mb = 1e6
    growth = with_agent - without
    print("memory: %d small linked objects, ParallelGC" % count)
    print("  peak resident without the agent   %6.0f MB   (run %.1f s)" % (without / mb, without_s))
    print("  peak resident with onexit=memory  %6.0f MB   (run %.1f s, snapshot %.0f MB)"
          % (with_agent / mb, with_s, size / mb))
    print("  growth with the capture           %6.0f MB   %5.1f bytes/object" % (growth / mb, growth / count))
    print("  of it the VM's JVMTI tag table    %6.0f MB   %5.1f bytes/object (NMT Serviceability, at exit)"
          % (tags / mb, tags / count))
    print("  the rest (the agent's buffers)    %6.0f MB   %5.1f bytes/object"
          % ((growth - tags) / mb, (growth - tags) / count))


if __name__ == "__main__":
    main()
