#!/usr/bin/env python3
"""Whether the call tree adds up on a real program: H2Loop (point queries on
an in-memory H2 table in a loop that does nothing of its own) under
"tracing" and "tracing,noj2ee", and under "sampling" and "sampling,noj2ee".

Tracing: the tightest ratio of a frame's time to its children's (below 1.0
a frame holds less than its callees), and the loop's self time, which is
only a counter's: what the agent's own work adds to it shows there.
Sampling: the main thread's CPU time during the loop by its own clock
against the time the call tree holds below the loop. Every mode: the time
on the root frame, which is no call and must hold none.

Usage: tree_check.py LIBCVPAGENT READER_DIR CLASSPATH [--java JAVA] [--queries N]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

LOOP = "H2Loop.loop(Ljava/sql/Connection;I)J"
MODES = ["tracing,noj2ee", "tracing", "sampling,noj2ee", "sampling"]


def main_thread_tree(snap):
    rows = [t for t in snap.threads() if t["name"] == "main"]
    times = snap.frame_times(rows[0]["indexForTFI"]) if rows else {}
    frames = snap.tables.get(8, {})
    return times, snap.children(), frames


def run_mode(args, cvpsnapshot, mode, work):
    out_dir = os.path.join(work, mode.replace(",", "-"))
    os.makedirs(out_dir)
    cmd = [args.java, "-agentpath:%s=%s,onexit=snapshot,dir=%s" % (args.library, mode, out_dir),
           "-cp", args.classpath, "H2Loop", str(args.queries)]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = proc.stdout.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (mode, proc.returncode, text[-3000:]))
    loop_cpu = int([l for l in text.splitlines() if l.startswith("loop-cpu-ns=")][0].split("=")[1])
    snapshots = [f for f in os.listdir(out_dir) if f.endswith(".snapshot")]
    snap = cvpsnapshot.read_snapshot(os.path.join(out_dir, snapshots[0]))
    times, kids, frames = main_thread_tree(snap)
    loops = [f for f in frames if f != 0 and snap.method_name(frames[f]["method"]) == LOOP
             and times.get(f, (0, 0)) != (0, 0)]
    root = times.get(0, (0, 0))[0]
    if "tracing" in mode:
        worst, below = None, 0
        for f, (t, _) in times.items():
            if f == 0:
                continue  # the root is no call
            children = sum(times.get(k, (0, 0))[0] for k in kids.get(f, []))
            if children <= 0:
                continue
            if t < children:
                below += 1
            if children >= 1000000 and (worst is None or t / children < worst[0]):
                worst = (t / children, snap.method_name(frames[f]["method"]), t, children)
        loop_time = sum(times[f][0] for f in loops)
        loop_children = sum(times.get(k, (0, 0))[0] for f in loops for k in kids.get(f, []))
        print("%-16s tightest frame/children %.3f (%s: %.1f ms vs %.1f ms); frames below their children: %d; "
              "loop %.1f ms, its self time %.1f ms; loop by the thread's clock %.1f ms; root %.1f ms"
              % (mode, worst[0] if worst else float("nan"), worst[1] if worst else "-", (worst[2] if worst else 0) / 1e6,
                 (worst[3] if worst else 0) / 1e6, below, loop_time / 1e6, (loop_time - loop_children) / 1e6,
                 loop_cpu / 1e6, root / 1e6))
    else:
        tree = sum(times[f][0] for f in loops)  # a frame's time includes its callees', as with tracing
        print("%-16s loop by the thread's clock %.1f ms, in the call tree %.1f ms (%.2f); root %.1f ms"
              % (mode, loop_cpu / 1e6, tree / 1e6, tree / loop_cpu if loop_cpu else float("nan"), root / 1e6))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("reader_dir")
    ap.add_argument("classpath")
    ap.add_argument("--java", default="/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
    ap.add_argument("--queries", type=int, default=2000)
    ap.add_argument("--modes", default=" ".join(MODES), help="space-separated agent mode options")
    args = ap.parse_args()
    sys.path.insert(0, args.reader_dir)
    import cvpsnapshot  # noqa: E402
    work = tempfile.mkdtemp(prefix="cvp-tree-check-")
    try:
        for mode in args.modes.split():
            run_mode(args, cvpsnapshot, mode, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
