#!/usr/bin/env python3
"""Prints what a cvpagent snapshot file holds: the header, the top of the call
tree with CPU times, the recorded threads and, on request, instance counts."""

import argparse
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cvpsnapshot  # noqa: E402


def format_header(snap):
    captured = datetime.datetime.fromtimestamp(snap.captured_ms / 1000.0, datetime.timezone.utc)
    flags = []
    if snap.flags & cvpsnapshot.FLAG_HEAP_DUMP:
        flags.append("heap dump")
    if snap.flags & cvpsnapshot.FLAG_INVOCATIONS:
        flags.append("invocation counts")
    return ("Snapshot #%d of session '%s', captured %s UTC (flags 0x%x%s)"
            % (snap.number, snap.session or "", captured.strftime("%Y-%m-%d %H:%M:%S"),
               snap.flags, (": " + ", ".join(flags)) if flags else ""))


def format_call_tree(snap, lines, depth, min_percent):
    tree = snap.call_tree()
    total = sum(t for d, _, _, t, _ in tree if d == 0)
    out = ["Call tree (CPU time, all threads; total %.0f ms):" % (total / 1e6)]
    if total == 0:
        out.append("  (no CPU times recorded)")
        return out
    shown = 0
    for d, _, name, t, c in tree:
        if d >= depth or 100.0 * t / total < min_percent:
            continue
        counts = ("  %d inv." % c) if c else ""
        out.append("  %5.1f%% %9.0f ms  %s%s%s" % (100.0 * t / total, t / 1e6, "  " * d, name, counts))
        shown += 1
        if shown >= lines:
            out.append("  ...")
            break
    return out


def format_threads(snap):
    out = ["Threads:"]
    times = {}
    for t in snap.threads():
        ft = snap.frame_times(t["indexForTFI"]) if t["indexForTFI"] else {}
        kids = snap.children().get(0, [])
        times[t["id"]] = sum(ft.get(k, (0, 0))[0] for k in kids)
        group = ("[%s]" % t["group"]) if t["group"] else ""
        out.append("  #%-3d %-32s %-24s CPU %7.0f ms" % (t["trn"], t["name"], group, times[t["id"]] / 1e6))
    if len(out) == 1:
        out.append("  (none)")
    return out


def format_instances(snap, limit):
    rows = sorted(snap.instance_counts().items(), key=lambda kv: -kv[1][1])[:limit]
    out = ["Instance counts (top %d by size):" % limit]
    out += ["  %10d objects %12d bytes  %s" % (c, b, name) for name, (c, b) in rows]
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("snapshot", help="snapshot file written by the agent")
    ap.add_argument("--lines", type=int, default=30, help="call-tree lines to show")
    ap.add_argument("--depth", type=int, default=12, help="deepest call-tree level to show")
    ap.add_argument("--min-percent", type=float, default=1.0, help="hide frames below this share")
    ap.add_argument("--instances", type=int, default=0, help="show the N largest classes")
    args = ap.parse_args(argv)
    try:
        snap = cvpsnapshot.read_snapshot(args.snapshot)
    except (OSError, cvpsnapshot.FormatError) as e:
        print("cvpsnap: %s: %s" % (args.snapshot, e), file=sys.stderr)
        return 1
    out = [format_header(snap), ""]
    out += format_call_tree(snap, args.lines, args.depth, args.min_percent) + [""]
    out += format_threads(snap)
    if args.instances:
        out += [""] + format_instances(snap, args.instances)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
