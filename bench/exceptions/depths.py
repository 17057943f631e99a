#!/usr/bin/env python3
"""What one exception costs as the stack under its throw grows, against the
VM's own cost of the exception events at the same depth.

The program (ThrowDepths.java) throws, on its main thread, exceptions at a
stack DEPTH frames deep, each caught one frame up ("up1") or K frames up
("upK"), warm (an untimed warm-up first), for each depth in one JVM; it
prints the main thread's CPU time per exception (an agent's handlers run on
the throwing thread, so theirs is in it). Forms, one JVM each, in rotated
order round by round, all pinned with taskset to the same CPUs:
  none        no agent
  floor       the floor agent (ExceptionFloor.cpp): the Exception and
              ExceptionCatch events on with empty handlers, what the VM
              itself pays for them
  floor+jvmti the floor that also reads the whole stack once per throw
              through JVMTI (GetStackTrace)
  floor+fast  the floor that also reads the whole stack once per throw
              through the VM's in-place reader (AsyncGetCallTrace), the
              read the agent makes where it can
  agent       libcvpagent.so with no mode (exception telemetry on)
  sampling    libcvpagent.so with `sampling`
  sampling-x  libcvpagent.so with `sampling,disableexceptiontelemetry`
  before, before-sampling  (--baseline LIB) another build with no mode and
              with `sampling`
Printed per JDK and shape: each form's median microseconds per exception at
each depth, and its ratio to the floor's (the median of the ratios of the
two in the same round, with their lowest and highest in brackets).

Usage: depths.py BUILD_DIR [--jdks 17,25] [--cpus CPUS] [--rounds N] [--count N] [--k K]
                 [--depths LIST] [--forms LIST] [--baseline LIBCVPAGENT]
  --count  exceptions at depth 10 (fewer deeper: COUNT * 40 / (DEPTH + 30),
           a fifth of that for the upK shape)
  --forms  names of the forms above, comma-separated (default: all)
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
JAVAS = {"17": "/usr/lib/jvm/java-17-openjdk-amd64", "25": "/usr/lib/jvm/temurin-25-jdk-amd64"}
HEAP = ["-Xms256m", "-Xmx256m"]


def forms_of(args):
    library = os.path.abspath(os.path.join(args.build, "libcvpagent.so"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "exceptions", "libexceptionfloor.so"))
    forms = [("none", ""), ("floor", "-agentpath:" + floor), ("floor+jvmti", "-agentpath:%s=jvmtistack" % floor),
             ("floor+fast", "-agentpath:%s=faststack" % floor), ("agent", "-agentpath:%s=quiet" % library),
             ("sampling", "-agentpath:%s=quiet,sampling" % library),
             ("sampling-x", "-agentpath:%s=quiet,sampling,disableexceptiontelemetry" % library)]
    if args.baseline:
        before = os.path.abspath(args.baseline)
        forms += [("before", "-agentpath:%s=quiet" % before),
                  ("before-sampling", "-agentpath:%s=quiet,sampling" % before)]
    if args.forms:
        wanted = args.forms.split(",")
        unknown = set(wanted) - set(name for name, _ in forms)
        if unknown:
            sys.exit("no such form: %s" % ", ".join(sorted(unknown)))
        forms = [f for f in forms if f[0] in wanted or f[0] == "floor"]
    return forms


def run_once(args, jdk, agent, work):
    command = ["taskset", "-c", args.cpus, os.path.join(JAVAS[jdk], "bin", "java")] + HEAP
    if agent:
        command.append(agent)
    command += ["-cp", work, "ThrowDepths", str(args.count), str(args.k)] + args.depths.split(",")
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = process.communicate(timeout=1800)[0].decode("utf-8", "replace")
    # taskset runs java in its own process: the agent's log is named by it.
    log = os.path.join(os.path.expanduser("~"), ".cvp", "log", "%d.log" % process.pid)
    if os.path.exists(log):
        os.remove(log)
    found = dict(((int(d), s), float(us)) for d, s, us in re.findall(r"depth=(\d+) shape=(\w+) us=([\d.]+)", out))
    if process.returncode != 0 or len(found) != 2 * len(args.depths.split(",")) or "exceptionfloor:" in out:
        sys.exit("run failed (%s):\n%s" % (" ".join(command), out[-3000:]))
    return found


def report(args, jdk, forms, rounds):
    depths = [int(d) for d in args.depths.split(",")]
    for shape in ("up1", "up%d" % args.k):
        print("\nJDK %s, caught %s, CPUs %s, medians of %d rounds (load %s); us per exception, x floor:" % (
            jdk, "one frame up" if shape == "up1" else "%d frames up" % args.k, args.cpus, args.rounds,
            open("/proc/loadavg").read().split()[0]))
        print("  %-16s" % "form" + "".join("%26s" % ("depth %d" % d) for d in depths))
        for name, _ in forms:
            cells = []
            for d in depths:
                times = [r[name][(d, shape)] for r in rounds]
                us = statistics.median(times)
                if name in ("none", "floor"):
                    cells.append("%26s" % ("%.2f" % us))
                    continue
                ratios = sorted(r[name][(d, shape)] / r["floor"][(d, shape)] for r in rounds)
                cells.append("%26s" % ("%.2f %.2fx (%.2f-%.2f)" % (us, statistics.median(ratios), ratios[0],
                                                                   ratios[-1])))
            print("  %-16s" % name + "".join(cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--jdks", default="17,25")
    parser.add_argument("--cpus", default="6,7")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--count", type=int, default=40000)
    parser.add_argument("--k", type=int, default=5)
    parser.add_argument("--depths", default="10,30,100,300")
    parser.add_argument("--forms", default="")
    parser.add_argument("--baseline", default="")
    args = parser.parse_args()
    forms = forms_of(args)
    work = tempfile.mkdtemp(prefix="cvp-depths-")
    try:
        subprocess.run([os.path.join(JAVAS["17"], "bin", "javac"), "-d", work,
                        os.path.join(HERE, "ThrowDepths.java")], check=True)
        print("load at start: %s" % open("/proc/loadavg").read().strip())
        for jdk in args.jdks.split(","):
            rounds = []
            for round_index in range(args.rounds):
                shift = round_index % len(forms)
                rounds.append(dict((name, run_once(args, jdk, agent, work))
                                   for name, agent in forms[shift:] + forms[:shift]))
            report(args, jdk, forms, rounds)
        print("\nload at end: %s" % open("/proc/loadavg").read().strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
