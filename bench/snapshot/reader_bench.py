#!/usr/bin/env python3
"""The snapshot reader (tools/snapshot_reader/cvpsnap.py) on a large
performance snapshot, against the reader of another revision: wall time, CPU
time and peak memory of each run, their medians, and the ratios of the
medians, with the load average beside them.

The file is made by tools/snapshot_reader/synthetic_snapshot.py (16 million
call-tree frames make about 1 GB, the shape of a traced javac: one thread-
frame row and one CPU row per frame), or named with --file. The baseline
reader is taken from git (--baseline-rev) into a temporary directory; it runs
under an address-space limit (--baseline-cap-gb), since the reader before
this one kept every row as a dict and a file of a gigabyte needed tens of
gigabytes: a run that hits the limit is reported with its time until then.

    python3 bench/snapshot/reader_bench.py [--frames 16000000] [--runs 3]
        [--baseline-rev main] [--baseline-cap-gb 6] [--file F] [--keep]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
READER = os.path.join(ROOT, "tools", "snapshot_reader")
READER_FILES = ["cvpsnap.py", "cvpsnapshot.py", "cvpheap.py", "cvpviews.py"]
OPTIONAL_READER_FILES = {"cvpviews.py"}


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_reader(reader_dir, path, cap_bytes=None):
    """One run: (wall s, CPU s, peak bytes, exit status)."""
    def limit():
        if cap_bytes:
            resource.setrlimit(resource.RLIMIT_AS, (cap_bytes, cap_bytes))
    started = time.monotonic()
    proc = subprocess.Popen([sys.executable, os.path.join(reader_dir, "cvpsnap.py"), path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit)
    _, status, usage = os.wait4(proc.pid, 0)
    return (time.monotonic() - started, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024,
            os.waitstatus_to_exitcode(status))


def measure(name, reader_dir, path, runs, cap_bytes=None):
    size = os.path.getsize(path)
    walls, cpus, peaks = [], [], []
    for r in range(runs):
        wall, cpu, peak, status = run_reader(reader_dir, path, cap_bytes)
        state = "ok" if status == 0 else "FAILED (status %d%s)" % (
            status, ", address-space limit %.0f GB" % (cap_bytes / 2**30) if cap_bytes else "")
        print("%-9s run %d: %7.1f s wall, %7.1f s CPU, peak %7.0f MB (%.2f x the file)  load %s  %s"
              % (name, r + 1, wall, cpu, peak / 2**20, peak / size, load(), state), flush=True)
        walls.append(wall)
        cpus.append(cpu)
        peaks.append(peak)
        if status != 0:
            break   # a run that fails on the limit fails the same way again
    median = (statistics.median(walls), statistics.median(cpus), statistics.median(peaks))
    print("%-9s median: %7.1f s wall, %7.1f s CPU, peak %7.0f MB (%.2f x the file)"
          % (name, median[0], median[1], median[2] / 2**20, median[2] / size), flush=True)
    return median, status == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", type=int, default=16000000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--baseline-rev", default="main", help="git revision of the reader to compare with ('' for none)")
    ap.add_argument("--baseline-cap-gb", type=float, default=6.0)
    ap.add_argument("--file", help="an existing snapshot file instead of a generated one")
    ap.add_argument("--keep", action="store_true", help="keep the generated file")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-reader-bench-")
    try:
        path = args.file
        if path is None:
            path = os.path.join(work, "synthetic.snapshot")
            started = time.monotonic()
            subprocess.run([sys.executable, os.path.join(READER, "synthetic_snapshot.py"), path,
                            "--frames", str(args.frames)], check=True)
            print("generated in %.0f s" % (time.monotonic() - started))
        size = os.path.getsize(path)
        print("file: %s, %.2f GB; load %s" % (path, size / 1e9, load()), flush=True)
        new, _ = measure("this tree", READER, path, args.runs)
        if args.baseline_rev:
            baseline_dir = os.path.join(work, "baseline")
            os.makedirs(baseline_dir)
            for name in READER_FILES:
                shown = subprocess.run(["git", "-C", ROOT, "show", "%s:tools/snapshot_reader/%s"
                                        % (args.baseline_rev, name)], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
                if shown.returncode != 0 and name in OPTIONAL_READER_FILES:
                    continue   # a revision from before the module
                shown.check_returncode()
                with open(os.path.join(baseline_dir, name), "wb") as f:
                    f.write(shown.stdout)
            old, finished = measure(args.baseline_rev, baseline_dir, path, args.runs,
                                    int(args.baseline_cap_gb * 2**30))
            print("%s / this tree: wall %.1fx, CPU %.1fx, peak memory %.1fx%s"
                  % (args.baseline_rev, old[0] / new[0], old[1] / new[1], old[2] / new[2],
                     "" if finished else " (the baseline did not finish: at least these)"))
        if args.keep and args.file is None:
            print("kept %s" % path)
            return
    finally:
        if not (args.keep and args.file is None):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
