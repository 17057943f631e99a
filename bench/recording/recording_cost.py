#!/usr/bin/env python3
"""What allocation recording costs while the recorded objects live, per
collector: one thread allocating small objects and keeping the last KEPT
alive (AllocationChurn.java), run without the agent and then under each
alloceach= setting, back to back, for every collector the JDK has.

A recorded object holds a row in the agent's pool, a JVMTI tag in the VM's
tag map and a JNI weak reference until a sweep finds it freed, which is only
after the collection that frees it: where collections are rare, the rows of
the dead objects pile up between them; and every pause of a collector that
walks the JNI weak references at a pause (Serial, Parallel, G1) walks them
all.

Each run prints: the process's peak resident memory (VmHWM) and its resident
memory at the end of the program's loop (before the exit, so the exit
snapshot is not counted), the most Java heap in use at a one-second report
and the most committed, the collections (distinct GC ids in -Xlog:gc), the
median and longest young pause (for ZGC and Shenandoah, every pause), the
full collections' count and longest pause, allocations a second, and the
most rows held ("live"): the most rows live that a debug=sweeps line of the
agent reports (a line is logged by the first sweep turn after a collection
when collections come more than a second apart, so it is the rows held at
the collection less the few that turn gave back), or, if more, the rows at
the end of the loop: those live at the last line and one for every N-th
allocation since (no row goes back without a collection).

Then for each agent run against the run without the agent before it: the
ratios of the peak RSS and of the median pause; the bytes per row held (the
peak RSS difference over "live", and the same less the difference of the
most heap in use, for runs whose heaps grew apart; with -Xms = -Xmx and
-XX:+AlwaysPreTouch the first is the agent's); and the pause added per
100,000 rows at a pause (the median of the rows live that the first line
after each collection reports). The bytes are left out below a million rows,
where the agent's fixed memory weighs, and the pause below 100,000 rows at a
pause, where the collector's other work does.

Usage: recording_cost.py LIBRARY [--jdks HOME,HOME] [--collectors Serial,Parallel,G1,Z,Shenandoah]
                         [--kept 1000,200000] [--each 1,1000] [--seconds 60] [--cpus 0-1]
                         [--java-option OPTION ...]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

JDKS = ["/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/temurin-25-jdk-amd64"]
COLLECTORS = ["Serial", "Parallel", "G1", "Z", "Shenandoah"]
CONCURRENT = {"Z", "Shenandoah"}

REPORT = re.compile(r"^(at|done) .*?allocs (\d+).*? rssMB (\d+) hwmMB (\d+) heapMB (\d+) committedMB (\d+)")
DONE = re.compile(r"^done allocs (\d+) seconds ([\d.]+)")
GC_ID = re.compile(r"\bGC\((\d+)\)")
PAUSE = re.compile(r"\bPause (.*?) (\d+(?:\.\d+)?)ms$")
SWEEP = re.compile(r"\[([\d.]+)\]: sweep of young allocation rows: (\d+) looked at, (\d+) freed, \d+ us CPU, (\d+) live, "
                   r"(\d+) surviving, after (\d+) collections")


def int_list(text):
    try:
        values = [int(v) for v in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError("not a comma-separated list of numbers: %r" % text)
    if not values or min(values) < 1:
        raise argparse.ArgumentTypeError("numbers of 1 or more expected: %r" % text)
    return values


def name_list(known):
    def parse(text):
        names = text.split(",")
        unknown = [n for n in names if n not in known]
        if unknown:
            raise argparse.ArgumentTypeError("unknown: %s (known: %s)" % (",".join(unknown), ",".join(known)))
        return names
    return parse


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def has_collector(java, collector):
    return subprocess.run([java, "-XX:+Use%sGC" % collector, "-version"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run(args, work, java, collector, kept, each):
    tag = "%s-%s-%d-%s" % (os.path.basename(os.path.dirname(os.path.dirname(java))), collector, kept, each)
    gc_log = os.path.join(work, "gc-%s.log" % tag)
    command = [java, "-XX:+Use%sGC" % collector, "-Xlog:gc,gc+phases:file=%s" % gc_log] + args.java_option
    if each is not None:
        snapshots = os.path.join(work, "snapshots")
        command.append("-agentpath:%s=alloceach=%d,quiet,debug=sweeps,tmpdir=%s,dir=%s" % (
            args.library, each, work, snapshots))
    command += ["-cp", work, "AllocationChurn", str(args.seconds), "1", str(kept)]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    load_before = load()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = proc.communicate(timeout=args.seconds * 20 + 600)
    load_after = load()
    result = {"collector": collector, "kept": kept, "each": each, "load": (load_before, load_after)}
    reports = []
    for line in out.splitlines():
        m = REPORT.match(line)
        if m:
            words = line.split()
            reports.append([int(v) for v in m.groups()[1:]] + [float(words[1] if m.group(1) == "at" else words[4])])
        m = DONE.match(line)
        if m:
            result["allocs"] = int(m.group(1))
            result["rate"] = result["allocs"] / float(m.group(2))
    if "rate" not in result:
        sys.exit("%s: no result (exit %d):\n%s" % (tag, proc.returncode, out[-3000:]))
    result["rss_end"] = reports[-1][1]
    result["hwm"] = reports[-1][2]
    result["heap"] = max(r[3] for r in reports)
    result["committed"] = max(r[4] for r in reports)
    ids = set()
    young, full = [], []
    with open(gc_log, errors="replace") as f:
        for line in f:
            line = line.rstrip()
            m = GC_ID.search(line)
            if m:
                ids.add(int(m.group(1)))
            m = PAUSE.search(line)
            if not m:
                continue
            kind = m.group(1)
            if kind.startswith("Full") or "Degenerated" in kind:
                full.append(float(m.group(2)))
            elif kind.startswith("Young") or collector in CONCURRENT:
                young.append(float(m.group(2)))
    result["collections"] = len(ids)
    result["pauses"] = young
    result["full"] = full
    result["live"] = None
    log = os.path.expanduser("~/.cvp/log/%d.log" % proc.pid)
    if each is not None and os.path.exists(log):
        with open(log, errors="replace") as f:
            sweeps = [[float(m.group(1))] + [int(v) for v in m.groups()[1:]] for m in SWEEP.finditer(f.read())]
        os.remove(log)
        # After the last line no row went back: those of the objects
        # recorded since then are held at the end (the log's clock starts
        # with the VM, the program's reports with main: a fraction of a
        # second apart).
        last_time, last_live = (sweeps[-1][0], sweeps[-1][3]) if sweeps else (0.0, 0)
        at_end = last_live + (result["allocs"] - allocs_at(reports, last_time)) // each
        result["live"] = max([at_end] + [s[3] for s in sweeps])
        # The first line after each new collection: the rows that
        # collection's pause met, less the few the first turn gave back.
        at_collections = [s[3] for i, s in enumerate(sweeps) if i == 0 or s[5] > sweeps[i - 1][5]]
        result["live_median"] = statistics.median(at_collections) if at_collections else 0
    shutil.rmtree(os.path.join(work, "snapshots"), ignore_errors=True)
    return result


def allocs_at(reports, seconds):
    """The program's allocations at a time, between its one-second reports."""
    before_time, before_allocs = 0.0, 0
    for report in reports:
        if report[-1] >= seconds:
            span = report[-1] - before_time
            share = (seconds - before_time) / span if span > 0 else 1.0
            return before_allocs + int(share * (report[0] - before_allocs))
        before_time, before_allocs = float(report[-1]), report[0]
    return before_allocs


def pause_text(pauses):
    if not pauses:
        return "%8s %8s" % ("-", "-")
    return "%8.1f %8.1f" % (statistics.median(pauses), max(pauses))


def count_text(value):
    return "-" if value is None else "%d" % value


def print_run(jdk, r):
    print("%-4s %-10s %8d %5s %6d %6d %6d %6d %6d %s %5d %s %11.0f %9s  %.1f-%.1f" % (
        jdk, r["collector"], r["kept"], "-" if r["each"] is None else r["each"], r["hwm"], r["rss_end"],
        r["heap"], r["committed"], r["collections"], pause_text(r["pauses"]), len(r["full"]),
        "%8.1f" % max(r["full"]) if r["full"] else "%8s" % "-", r["rate"], count_text(r["live"]),
        r["load"][0], r["load"][1]), flush=True)


def print_ratios(jdk, base, r):
    hwm_ratio = r["hwm"] / float(base["hwm"])
    pause_ratio = "-"
    many = r["live"] is not None and r["live_median"] >= 100000
    added = "-"
    if r["pauses"] and base["pauses"]:
        agent_pause, base_pause = statistics.median(r["pauses"]), statistics.median(base["pauses"])
        pause_ratio = "%.2fx" % (agent_pause / base_pause) if base_pause > 0 else "-"
        if many:
            added = "%.1f (%d rows at a pause)" % ((agent_pause - base_pause) / (r["live_median"] / 100000.0),
                                                   r["live_median"])
    per_row = "-"
    if r["live"] is not None and r["live"] >= 1000000:
        mb = 1024.0 * 1024.0
        beside_heap = (r["hwm"] - r["heap"]) - (base["hwm"] - base["heap"])
        per_row = "%.0f (%.0f less the heap's difference)" % ((r["hwm"] - base["hwm"]) * mb / r["live"],
                                                              beside_heap * mb / r["live"])
    print("%-4s %-10s %8d %5d   peak RSS %.2fx (%+d MB), median pause %s, bytes a row %s, "
          "ms a pause per 100,000 rows live %s" % (jdk, r["collector"], r["kept"], r["each"], hwm_ratio,
                                                   r["hwm"] - base["hwm"], pause_ratio, per_row, added),
          flush=True)


def main():
    parser = argparse.ArgumentParser(description="What allocation recording costs in memory and pauses, per "
                                     "collector, against the same program without the agent.")
    parser.add_argument("library", help="the agent library (build/libcvpagent.so)")
    parser.add_argument("--jdks", type=lambda t: t.split(","), default=JDKS, help="JDK homes, comma-separated")
    parser.add_argument("--collectors", type=name_list(COLLECTORS), default=COLLECTORS,
                        help="of %s; one a JDK lacks is left out" % ",".join(COLLECTORS))
    parser.add_argument("--kept", type=int_list, default=[1000, 200000], help="objects kept alive, comma-separated")
    parser.add_argument("--each", type=int_list, default=[1, 1000], help="alloceach= settings, comma-separated")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--cpus", default="0-1", help="taskset CPU list for the JVMs ('' for none)")
    parser.add_argument("--java-option", action="append", default=[], help="another JVM option (repeatable)")
    args = parser.parse_args()
    if not os.path.isfile(args.library):
        parser.error("no library at %s" % args.library)
    if args.seconds < 5:
        parser.error("--seconds must be 5 or more")
    for home in args.jdks:
        if not os.access(os.path.join(home, "bin", "java"), os.X_OK):
            parser.error("no JDK at %s" % home)
    args.library = os.path.abspath(args.library)
    here = os.path.dirname(os.path.abspath(__file__))
    work = tempfile.mkdtemp(prefix="cvp-cost-")
    subprocess.run([os.path.join(args.jdks[0], "bin", "javac"), "--release", "11", "-d", work,
                    os.path.join(here, "AllocationChurn.java")], check=True)
    print("%d s a run on CPUs %s of %d; load %.1f; JVM options %s" % (
        args.seconds, args.cpus or "all", os.cpu_count(), load(), " ".join(args.java_option) or "none"))
    print("%-4s %-10s %8s %5s %6s %6s %6s %6s %6s %8s %8s %5s %8s %11s %9s  %s" % (
        "JDK", "collector", "kept", "each", "peakMB", "endMB", "heapMB", "commMB", "GCs", "p50 ms",
        "max ms", "fulls", "full ms", "allocs/s", "live", "load"))
    try:
        for home in args.jdks:
            java = os.path.join(home, "bin", "java")
            version = subprocess.run([java, "-version"], stderr=subprocess.PIPE, text=True).stderr
            jdk = re.search(r'version "(\d+)', version).group(1)
            for collector in args.collectors:
                if not has_collector(java, collector):
                    print("%-4s %-10s not in this JDK" % (jdk, collector), flush=True)
                    continue
                for kept in args.kept:
                    base = run(args, work, java, collector, kept, None)
                    print_run(jdk, base)
                    for each in args.each:
                        r = run(args, work, java, collector, kept, each)
                        print_run(jdk, r)
                        print_ratios(jdk, base, r)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
