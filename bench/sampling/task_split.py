#!/usr/bin/env python3
"""The sampled split of short virtual-thread tasks under several builds of
the agent and under the Flight Recorder, in the same minutes.

The program is bench/virtualthreads/SplitTasks.java's "tasks" case: TASKS
short tasks, one virtual thread each, at most INFLIGHT at a time, each
calling alpha (3 units of pure computation) then beta (1 unit); so the true
split alpha/beta is 3. Each round runs it once under every library given
("sampling" at the default period, snapshot at exit) and once under the
Flight Recorder (jdk.ExecutionSample at the same period), in an order
rotated by one from round to round, so that the machine's load meets every
form alike. The JVM runs with -Xcheck:jni unless --no-check-jni.

Printed per run: for a library, alpha's and beta's CPU in the call tree
(each frame's total, callees included, over every thread), their share of
the tree and their split, and the frames with the most CPU of their own;
for the Flight Recorder, its samples with alpha or beta on the stack and
their split. Then per form the median of the rounds and the rounds pooled.
A run's split rests on a few hundred samples: single runs spread by a fifth
or more, hence the medians.

Usage: task_split.py LIBCVPAGENT [LIBCVPAGENT...] [--java JAVA] [--rounds N] [--tasks N] [--inflight N]
                     [--unit N] [--period MS] [--cpus LIST] [--options TEXT] [--no-jfr] [--no-check-jni]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "virtualthreads"))
import split  # noqa: E402

RECORDER = "Flight Recorder"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("libraries", nargs="+")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tasks", type=int, default=20000)
    parser.add_argument("--inflight", type=int, default=50)
    parser.add_argument("--unit", type=int, default=50000, help="iterations of one unit of computation")
    parser.add_argument("--period", type=int, default=20, help="sampling period of both, ms")
    parser.add_argument("--cpus", default="", help="taskset CPU list for every JVM")
    parser.add_argument("--options", default="", help="more agent options")
    parser.add_argument("--no-jfr", action="store_true", help="leave the Flight Recorder out")
    parser.add_argument("--no-check-jni", action="store_true")
    args = parser.parse_args()
    # What split.py's runs read of their arguments.
    args.parallelism = 0
    args.jvm_option = [] if args.no_check_jni else ["-Xcheck:jni"]
    forms = [os.path.abspath(lib) for lib in args.libraries] + ([] if args.no_jfr else [RECORDER])
    work = tempfile.mkdtemp(prefix="cvp-task-split-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "..", "virtualthreads", "SplitTasks.java")],
                       check=True)
        print("%s; %d tasks (%d in flight), unit %d, every %d ms%s; load %s"
              % (args.java, args.tasks, args.inflight, args.unit, args.period,
                 ", CPUs " + args.cpus if args.cpus else "", " ".join("%.1f" % x for x in os.getloadavg())))
        results = {form: [] for form in forms}
        pooled = {form: [0, 0] for form in forms}
        for r in range(args.rounds):
            shift = r % len(forms)
            for form in forms[shift:] + forms[:shift]:
                if form == RECORDER:
                    a, b, total = split.recorder_run(args, work, "tasks")
                    detail = "%d samples" % total
                else:
                    args.library = form
                    a, b, total, top = split.agent_run(args, work, "tasks")
                    detail = "alpha %.0f ms, beta %.0f ms; own: %s" % (a / 1e6, b / 1e6, ", ".join(
                        "%s %.1f%%" % (name.split(".", 1)[-1][-40:], 100.0 * ns / max(total, 1))
                        for ns, name in top))
                share, ratio = split.figures(a, b, total)
                results[form].append((share, ratio))
                pooled[form][0] += a
                pooled[form][1] += b
                print("round %d %s: alpha+beta %.1f%%, split %.2f; %s (load %.1f)"
                      % (r + 1, form, 100 * share, ratio, detail, os.getloadavg()[0]), flush=True)
        print("median of %d rounds, and the rounds pooled:" % args.rounds)
        for form in forms:
            runs = results[form]
            print("%s: alpha+beta %.1f%%, split %.2f (runs %s; pooled %.2f)"
                  % (form, 100 * statistics.median(s for s, _ in runs), statistics.median(q for _, q in runs),
                     " ".join("%.2f" % q for _, q in runs), split.figures(pooled[form][0], pooled[form][1], 1)[1]))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
