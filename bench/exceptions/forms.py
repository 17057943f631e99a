"""What the exception benchmarks share: the forms they compare (no agent,
the floor agent alone and with one bare read of the stack per throw, the
profiler's agent with the options that decide what exceptions cost, an
earlier build of it), one JVM run pinned to CPUs, and rounds in rotated
order with ratios taken within each round."""

import argparse
import os
import statistics
import subprocess
import sys

JAVAS = {"17": "/usr/lib/jvm/java-17-openjdk-amd64", "25": "/usr/lib/jvm/temurin-25-jdk-amd64"}

# name, what the floor agent is given (None: no floor agent), options of the
# profiler's agent (None: not the profiler's agent), whether it runs when
# --forms names none
FORMS = [
    ("none", None, None, True),
    ("floor", "", None, True),
    ("floor+jvmti", "jvmtistack", None, True),
    ("floor+fast", "faststack", None, True),
    ("floor+caps", "agentcaps", None, False),
    ("floor+caps+fast", "agentcaps,faststack", None, False),
    ("agent", None, "quiet", True),
    ("agent-plain", None, "quiet,disabletracing,disablej2ee,disablealloc", False),
    ("sampling", None, "quiet,sampling", True),
    ("sampling-x", None, "quiet,sampling,disableexceptiontelemetry", True),
    ("sampling-all", None, "quiet,sampling,disableall", True),
]
LEGEND = """  none          no agent
  floor         the floor agent (ExceptionFloor.cpp): the Exception and
                ExceptionCatch events on with empty handlers, what the VM
                itself pays for them
  floor+jvmti   the floor that also reads the whole stack once per throw
                through JVMTI (GetStackTrace)
  floor+fast    the floor that also reads the whole stack once per throw
                through the VM's in-place reader (AsyncGetCallTrace), the
                read the agent makes where it can
  floor+caps    the floor that also takes the other capabilities the agent
                takes at load (some change what the VM does for an
                exception: with local-variable access, compiled code keeps
                every local for a deoptimization)
  floor+caps+fast  both
  agent         libcvpagent.so with no mode (exception telemetry on)
  agent-plain   `disabletracing,disablej2ee,disablealloc`: exception
                telemetry on, the classes not instrumented for the other
                recordings (which changes how the VM compiles them)
  sampling      libcvpagent.so with `sampling`
  sampling-x    `sampling,disableexceptiontelemetry`
  sampling-all  `sampling,disableall` (the events' capability not taken)
  before, before-sampling  (--baseline LIB) another build, with no mode
                and with `sampling`"""


def parser_of(description, rounds):
    """An argument parser with what every benchmark here takes: the build
    directory, the JDKs, the CPUs, the rounds, the forms and a baseline."""
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--jdks", default="17,25")
    parser.add_argument("--cpus", default="6,7")
    parser.add_argument("--rounds", type=int, default=rounds)
    parser.add_argument("--forms", default="")
    parser.add_argument("--baseline", default="")
    return parser


def forms_of(build, baseline, wanted):
    """(name, -agentpath argument or "") for the forms named in wanted
    (comma-separated; empty: all but floor+caps, floor+caps+fast and
    agent-plain, which run only when named); the floor always, for the
    ratios."""
    library = os.path.abspath(os.path.join(build, "libcvpagent.so"))
    floor = os.path.abspath(os.path.join(build, "bench", "exceptions", "libexceptionfloor.so"))
    forms = []
    for name, floor_options, options, default in FORMS:
        if not default and name not in wanted.split(","):
            continue
        if floor_options is not None:
            forms.append((name, "-agentpath:%s%s" % (floor, "=" + floor_options if floor_options else "")))
        elif options is not None:
            forms.append((name, "-agentpath:%s=%s" % (library, options)))
        else:
            forms.append((name, ""))
    if baseline:
        before = os.path.abspath(baseline)
        forms += [("before", "-agentpath:%s=quiet" % before), ("before-sampling", "-agentpath:%s=quiet,sampling" % before)]
    if wanted:
        names = wanted.split(",")
        unknown = set(names) - set(name for name, _ in forms)
        if unknown:
            sys.exit("no such form: %s" % ", ".join(sorted(unknown)))
        forms = [f for f in forms if f[0] in names or f[0] == "floor"]
    return forms


def run_pinned(cpus, jdk, agent, argv, timeout=1800):
    """One JVM, pinned with taskset; its output (standard output and error).
    Exits on a failed run."""
    command = ["taskset", "-c", cpus, os.path.join(JAVAS[jdk], "bin", "java")]
    if agent:
        command.append(agent)
    command += argv
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = process.communicate(timeout=timeout)[0].decode("utf-8", "replace")
    # taskset runs java in its own process: the agent's log is named by it.
    log = os.path.join(os.path.expanduser("~"), ".cvp", "log", "%d.log" % process.pid)
    if os.path.exists(log):
        os.remove(log)
    if process.returncode != 0 or "exceptionfloor:" in out:
        sys.exit("run failed (%s):\n%s" % (" ".join(command), out[-3000:]))
    return out


def rotated_rounds(forms, rounds, run):
    """Each round runs every form once, starting one form later than the
    round before; a list per round of {form name: run(name, agent)}."""
    results = []
    for index in range(rounds):
        shift = index % len(forms)
        results.append(dict((name, run(name, agent)) for name, agent in forms[shift:] + forms[:shift]))
    return results


def against(rounds, name, base, value):
    """Median of value(results[name]) over the rounds, and the median, lowest
    and highest of its ratio to value(results[base]) in the same round."""
    own = statistics.median(value(r[name]) for r in rounds)
    ratios = sorted(value(r[name]) / value(r[base]) for r in rounds)
    return own, statistics.median(ratios), ratios[0], ratios[-1]


def lowest(rounds, name, base, value):
    """The lowest of value(results[name]) over the rounds (the run least
    disturbed by other work on the same CPUs), and its ratio to the lowest
    of value(results[base])."""
    own = min(value(r[name]) for r in rounds)
    return own, own / min(value(r[base]) for r in rounds)


def load():
    return open("/proc/loadavg").read().split()[0]
