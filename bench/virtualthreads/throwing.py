#!/usr/bin/env python3
"""What the agent costs a thread-per-request server on virtual threads whose
requests throw: ThrowingRequests, a virtual thread per request (256 in
flight), each throwing and catching one exception and ending, against the
VM's own floor for those events.

Forms, one JVM each, in an order that rotates round by round, every JVM
pinned with taskset to the same CPUs:
  none        no agent
  floor       the floor agent of bench/exceptions (ExceptionFloor.cpp) with
              `vthreads`: the virtual-thread capability, the virtual-thread
              start and end events and the Exception and ExceptionCatch
              events on, all with empty handlers; what the VM itself pays
  default     the agent with no options (exception telemetry on)
  sampling    the agent with `sampling`
  disableexceptiontelemetry
              the agent with `disableexceptiontelemetry`
  before ...  (--baseline LIB) another build of the agent, with no options
              and with `sampling`
Printed per form: the median CPU (all the process's threads) and wall time
of the timed requests, the median over the rounds of its ratio to the
floor's run of the same round, with the rounds' range, and the CPU ratio to
no agent.

Usage: throwing.py BUILD_DIR [--java JAVA] [--requests N] [--warmup N] [--rounds N] [--cpus LIST]
                   [--forms LIST] [--baseline LIBCVPAGENT]
  --forms  the forms to run, separated by "/" (none and floor always run)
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
HEAP = ["-Xms512m", "-Xmx512m"]


def run_once(args, work, agent):
    command = ["taskset", "-c", args.cpus, args.java] + HEAP + ([agent] if agent else [])
    command += ["-cp", work, "ThrowingRequests", str(args.requests), str(args.warmup)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = process.communicate(timeout=3600)[0].decode("utf-8", "replace")
    # taskset runs java in its own process: the agent's log is named by it.
    log = os.path.join(os.path.expanduser("~"), ".cvp", "log", "%d.log" % process.pid)
    if os.path.exists(log):
        os.remove(log)
    found = re.search(r"cpu_ns=(\d+) wall_ns=(\d+)", out)
    if process.returncode != 0 or not found:
        sys.exit("run failed (%s):\n%s" % (" ".join(command), out[-3000:]))
    return int(found.group(1)) / 1e9, int(found.group(2)) / 1e9


def forms_of(args):
    library = os.path.abspath(os.path.join(args.build, "libcvpagent.so"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "exceptions", "libexceptionfloor.so"))
    forms = [("none", ""), ("floor", "-agentpath:%s=vthreads" % floor),
             ("default", "-agentpath:" + library),
             ("sampling", "-agentpath:%s=sampling" % library),
             ("disableexceptiontelemetry", "-agentpath:%s=disableexceptiontelemetry" % library)]
    if args.baseline:
        before = os.path.abspath(args.baseline)
        forms += [("before default", "-agentpath:" + before), ("before sampling", "-agentpath:%s=sampling" % before)]
    if args.forms:
        chosen = {"none", "floor"} | set(args.forms.split("/"))
        forms = [f for f in forms if f[0] in chosen]
    return forms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--requests", type=int, default=1200000)
    parser.add_argument("--warmup", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpus", default="4-7")
    parser.add_argument("--forms", default="")
    parser.add_argument("--baseline", default="")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-throwing-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "ThrowingRequests.java")], check=True)
        forms = forms_of(args)
        print("%s; %d requests (%d warm-up), a virtual thread each, 256 in flight; CPUs %s; load %s"
              % (args.java, args.requests, args.warmup, args.cpus, " ".join("%.1f" % x for x in os.getloadavg())))
        times = dict((name, []) for name, _ in forms)
        for round_index in range(args.rounds):
            shift = round_index % len(forms)
            for name, agent in forms[shift:] + forms[:shift]:
                times[name].append(run_once(args, work, agent))
            print("round %d: %s" % (round_index + 1, "; ".join("%s %.2f/%.2f s" % (n, t[-1][0], t[-1][1])
                                                              for n, t in times.items())))
        print("form                         CPU s  wall s   CPU x floor (rounds)    wall x floor (rounds)   CPU x none")
        for name, _ in forms:
            cpu = statistics.median(t[0] for t in times[name])
            wall = statistics.median(t[1] for t in times[name])
            ratios = [[t[k] / f[k] for t, f in zip(times[name], times["floor"])] for k in (0, 1)]
            spans = ["%.2fx (%.2f-%.2f)" % (statistics.median(r), min(r), max(r)) for r in ratios]
            none_cpu = statistics.median(t[0] for t in times["none"])
            print("%-26s %7.2f %7.2f   %-22s  %-22s  %.2fx" % (name, cpu, wall, spans[0], spans[1], cpu / none_cpu))
        print("load at end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
