"""CPUs for tests whose figures depend on their threads getting CPUs.

A sampled split, a time against a bound or a count that depends on
scheduling is judged only where the design can deliver it: on runs whose
threads each had a CPU of their own. Such a test is registered with
cvp_judges_cpu_figures (tests/CMakeLists.txt), so that CTest runs it with
nothing of the suite beside it; load from outside the suite it measures
itself (cpu_share) and, when its threads did not get their CPUs, it reports
its figures without judging them and ends with SKIP (CTest shows the test
as skipped, with the reason in its output).

A test may also pin itself to some CPUs, with or without busy loops of
its own beside it (pinned_beside_busy_loops), to check what the design
promises on a crowded machine or on one CPU. The figures it judges there
hold only while those CPUs ran nothing but its own work: the placement
measures, on exactly those CPUs, the work that was not the test's
(OutsideLoad), and a figure is judged only where there was little
(pinned_beside_busy_loops.judged), otherwise reported, and the test ends
with SKIP. Such a test is registered with cvp_judges_cpu_figures too:
beside the rest of the suite its CPUs would seldom be its own.
"""

import os
import resource
import subprocess
import sys
import time

# The exit status CTest counts as "skipped" (SKIP_RETURN_CODE).
SKIP = 77

# A thread that had a CPU of its own ran for nearly all of its wall time:
# the sampling test's workers, with CPUs reserved for them, measured 0.92
# to 0.98 of a CPU; sharing a CPU with one other busy thread gives 0.5.
OWN_CPU_SHARE = 0.9
# Work beside the test's own on its CPUs, in CPUs (OutsideLoad): more than
# this and the CPU left for the JVM's own threads is often taken. On CPUs a
# test pins its own threads to, the scheduler moves most other work away:
# with other work keeping 8 CPUs at a load of about 20, 0.02 to 0.11 was
# measured on one pinned CPU and 0.11 to 0.33 on two pinned beside two busy
# loops, against 0.3 to 0.5 and 1.3 with 16 more busy loops on the machine.
OUTSIDE_LOAD = 0.25


def usable_cpus():
    """The CPUs this process may run on, in order."""
    return sorted(os.sched_getaffinity(0))


def threads_with_a_cpu_each(most):
    """How many busy threads can each have a CPU: one CPU is left to the
    JVM's own threads (the sampler, the safepoint work, the compiler)."""
    return max(1, min(most, len(usable_cpus()) - 1))


def cpu_share(cpu_ns, wall_ns):
    """The share of their wall time that threads spent on a CPU."""
    return cpu_ns / wall_ns if wall_ns > 0 else 0.0


def cpu_list(text):
    """The CPUs of a list as taskset takes it ("4,5", "0-3,6")."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return sorted(cpus)


class OutsideLoad:
    """Measures, around the runs of child processes, how busy some CPUs (by
    default the usable ones) were with work that was not the children's:
    the CPUs' busy time from /proc/stat less the CPU time of the children
    reaped meanwhile, per second of wall time (in CPUs). A child's CPU time
    is known only once it is reaped (getrusage), so every child must be
    started and reaped inside the measure; and it is taken off the CPUs'
    busy time whole, so every child must run on those CPUs alone: pinned
    to them, or on the usable CPUs when those are measured. This process's
    own CPU time is not taken off (it runs where it may, and little while
    it waits for the children).

    A sampler needs a CPU free of other work to find busy threads running:
    woken onto a busy thread's CPU, it preempts that thread at every
    capture."""

    def __init__(self, cpus=None):
        self.cpus = set(usable_cpus() if cpus is None else cpus)
        self.cpus_busy = 0.0

    def _busy_s(self):
        busy = 0
        with open("/proc/stat") as stat:
            for line in stat:
                fields = line.split()
                if fields[0].startswith("cpu") and fields[0][3:].isdigit() and int(fields[0][3:]) in self.cpus:
                    ticks = [int(f) for f in fields[1:]]
                    busy += sum(ticks[:8]) - ticks[3] - ticks[4]  # all but idle and iowait
        return busy / os.sysconf("SC_CLK_TCK")

    def __enter__(self):
        self.wall = time.monotonic()
        self.busy = self._busy_s()
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.children = usage.ru_utime + usage.ru_stime
        return self

    def __exit__(self, *exc):
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        children = usage.ru_utime + usage.ru_stime - self.children
        wall = time.monotonic() - self.wall
        self.cpus_busy = max(self._busy_s() - self.busy - children, 0.0) / wall if wall > 0 else 0.0
        return False

    def judged(self, figures, unjudged):
        """Whether figures that hold only on CPUs of the test's own are
        judged: not when other work kept the CPUs busy (they are reported
        instead, and added to unjudged)."""
        if self.cpus_busy <= OUTSIDE_LOAD:
            return True
        print("note: not judged, other work kept %.2f CPUs busy: %s" % (self.cpus_busy, figures))
        unjudged.append(figures)
        return False


def one_cpu():
    """One of the usable CPUs, as taskset takes it; tests started at the
    same time mostly get different ones."""
    cpus = usable_cpus()
    return str(cpus[os.getpid() % len(cpus)])


def two_cpus():
    """Two of the usable CPUs, as taskset takes them; tests started at the
    same time mostly get other pairs."""
    cpus = usable_cpus()
    if len(cpus) < 2:
        return str(cpus[0])
    first = 2 * (os.getpid() % (len(cpus) // 2))
    return "%d,%d" % (cpus[first], cpus[first + 1])


class pinned_beside_busy_loops:
    """A context in which the command built by command(cmd) runs pinned to
    cpus beside `loops` busy loops pinned to the same CPUs. The loops end
    with the context, and on their own after `bound_s` seconds should the
    test die first. Over the context it measures how busy those CPUs were
    with work other than its loops and the commands (outside, an
    OutsideLoad): each command must be run, and reaped, inside it."""

    def __init__(self, cpus, loops, bound_s=300):
        self.cpus = cpus
        self.loops = loops
        self.bound_s = bound_s
        self.procs = []
        self.outside = OutsideLoad(cpu_list(cpus))

    def command(self, cmd):
        return ["taskset", "-c", self.cpus] + list(cmd)

    def __enter__(self):
        self.outside.__enter__()
        loop = ("import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n"
                % self.bound_s)
        self.procs = [subprocess.Popen(self.command([sys.executable, "-c", loop]), stdout=subprocess.DEVNULL)
                      for _ in range(self.loops)]
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            proc.kill()
            proc.wait()
        self.outside.__exit__(*exc)
        return False

    def judged(self, figures, unjudged):
        """OutsideLoad.judged, on the pinned CPUs, once the context ended."""
        return self.outside.judged(figures, unjudged)
