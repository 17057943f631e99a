#!/usr/bin/env python3
"""What exception telemetry costs beside what the VM itself pays for the
exception events.

The program (RejectedRequests.java) is a service whose requests all fail
validation: one exception thrown and caught two frames up per request, in
warm compiled code (an untimed warm-up first). Each case runs it under
these forms, one JVM each, in rotated order round by round:
  none      no agent
  floor     the floor agent (ExceptionFloor.cpp): the Exception and
            ExceptionCatch events on, with empty handlers; what the VM
            itself pays for the events
  floor+caps  the floor agent that also takes the other capabilities the
            agent takes at load (and, in the virtual-thread cases, the
            virtual-thread capability and events): what the VM pays for an
            exception while an agent holds them, with no work of its own
  agent     libcvpagent.so with --options (default: none, the default
            options: exception telemetry on)
  agent+K   (--also-options) the agent with --options and the K-th of
            these options added
  before    (--baseline LIB) another build of the agent, same options
Every JVM is pinned with taskset to the case's CPUs. The program measures
the process's CPU time (all its threads) over the timed requests.

Printed per case: each form's median CPU and wall time, the CPU above no
agent per exception, and that as a multiple of the floor's ("x floor") and
of floor+caps's ("x caps"): 1.00x caps is an agent whose own handlers cost
nothing.

Usage: run.py BUILD_DIR [--cases LIST] [--cpus SETS] [--rounds N] [--requests N] [--warmup N]
              [--options OPTS] [--also-options OPTS/OPTS...] [--baseline LIBCVPAGENT]
  --cases  comma-separated JDK:MODE, JDK 17 or 25, MODE a thread count or
           "virtual" (a virtual thread per request; Java 21 and later);
           default 17:1,17:8,25:1,25:8,25:virtual
  --cpus   CPU sets separated by "/", each for taskset -c; default 6,7/4-7
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import forms as benchforms

HERE = os.path.dirname(os.path.abspath(__file__))
JAVAS = benchforms.JAVAS
HEAP = ["-Xms512m", "-Xmx512m"]


def run_once(jdk, cpus, agent, work, args, mode):
    out = benchforms.run_pinned(cpus, jdk, agent, HEAP + ["-cp", work, "RejectedRequests", str(args.requests), mode,
                                                         str(args.warmup)])
    found = re.search(r"cpu_ns=(\d+) wall_ns=(\d+)", out)
    if not found:
        sys.exit("no figures in:\n%s" % out[-3000:])
    return int(found.group(1)) / 1e9, int(found.group(2)) / 1e9


def forms_of(args, jdk, mode):
    library = os.path.abspath(os.path.join(args.build, "libcvpagent.so"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "exceptions", "libexceptionfloor.so"))
    forms = [("none", ""), ("floor", "-agentpath:" + floor),
             ("floor+caps", "-agentpath:%s=agentcaps%s" % (floor, ",vthreads" if mode == "virtual" else ""))]
    forms.append(("agent", "-agentpath:%s=%s" % (library, args.options)))
    for k, options in enumerate(o for o in args.also_options.split("/") if o):
        forms.append(("agent+%d" % (k + 1), "-agentpath:%s=%s,%s" % (library, args.options, options)))
    if args.baseline:
        forms.append(("before", "-agentpath:%s=%s" % (os.path.abspath(args.baseline), args.options)))
    return forms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--cases", default="17:1,17:8,25:1,25:8,25:virtual")
    parser.add_argument("--cpus", default="6,7/4-7")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--requests", type=int, default=200000)
    parser.add_argument("--warmup", type=int, default=50000)
    parser.add_argument("--options", default="quiet")
    parser.add_argument("--also-options", default="")
    parser.add_argument("--baseline", default="")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-exceptions-")
    try:
        subprocess.run([os.path.join(JAVAS["17"], "bin", "javac"), "-d", work,
                        os.path.join(HERE, "RejectedRequests.java")], check=True)
        print("load at start: %s" % open("/proc/loadavg").read().strip())
        for cpus in args.cpus.split("/"):
            for case in args.cases.split(","):
                jdk, mode = case.split(":")
                forms = forms_of(args, jdk, mode)
                times = dict((name, []) for name, _ in forms)
                for round_index in range(args.rounds):
                    shift = round_index % len(forms)
                    for name, agent in forms[shift:] + forms[:shift]:
                        times[name].append(run_once(jdk, cpus, agent, work, args, mode))
                report(args, jdk, mode, cpus, forms, times)
        print("load at end: %s" % open("/proc/loadavg").read().strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(args, jdk, mode, cpus, forms, times):
    what = "a virtual thread per request" if mode == "virtual" else "%s thread%s" % (mode, "" if mode == "1" else "s")
    print("\nJDK %s, %s, CPUs %s, %d requests, medians of %d rounds (load %s):" % (
        jdk, what, cpus, args.requests, args.rounds, open("/proc/loadavg").read().split()[0]))
    cpu = dict((name, statistics.median(t[0] for t in times[name])) for name, _ in forms)
    wall = dict((name, statistics.median(t[1] for t in times[name])) for name, _ in forms)
    floor_above = cpu["floor"] - cpu["none"]
    caps_above = cpu["floor+caps"] - cpu["none"]
    print("  %-10s %7s %7s %13s %8s %8s   %s" % ("form", "CPU s", "wall s", "us/exception", "x floor", "x caps",
                                              "CPU per round"))
    for name, _ in forms:
        above = cpu[name] - cpu["none"]
        per_exception = above / args.requests * 1e6
        multiples = ["" if name == "none" or base <= 0 else "%.2fx" % (above / base)
                     for base in (floor_above, caps_above)]
        print("  %-10s %7.2f %7.2f %13.2f %8s %8s   %s" % (
            name, cpu[name], wall[name], per_exception, multiples[0], multiples[1],
            " ".join("%.2f" % t[0] for t in times[name])))


if __name__ == "__main__":
    main()
