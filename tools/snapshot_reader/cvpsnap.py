#!/usr/bin/env python3
"""Prints what a cvpagent snapshot file holds: the header, the top of the call
tree with CPU times, the recorded threads with CPU time (the others counted in
one line) and, on request, instance counts; for a memory snapshot also the
heap dump's class histogram and one object's fields and referrers.

Only the tables shown are kept, as columns, and the heap dump is summarised
as it is read: time and memory grow with the file's size (the call tree's
and the threads' tables take about their size in the file). --object keeps
the whole heap dump, several times its size in the file."""

import argparse
import datetime
import itertools
import operator
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cvpheap  # noqa: E402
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


# The tables the reader shows: strings, threads, methods, thread frames,
# CPU times and the frames; the instance counts on request.
SHOWN_TABLES = {0, 1, 2, 3, 6, 8}


def format_call_tree(snap, lines, depth, min_percent, cpu=None):
    times, counts, _ = cpu if cpu is not None else snap.cpu_times()
    frames = snap.columns.get(8)
    total = 0
    if frames is not None:
        parent, stamps, ids = frames.columns["parent"], frames.stamps, frames.ids
        for k in itertools.compress(range(len(ids)), map(operator.eq, parent, itertools.repeat(0))):
            if stamps[k] > 0 and ids[k] != 0:
                total += times[k]
    out = ["Call tree (CPU time, all threads; total %.0f ms):" % (total / 1e6)]
    if total == 0:
        out.append("  (no CPU times recorded)")
        return out
    # Frames below the share shown are not walked; the margin keeps a frame
    # exactly at the share from being lost to rounding.
    min_time = int(min_percent * total / 100.0 * (1 - 1e-9)) if min_percent > 0 else None
    shown = 0
    for d, _, name, t, c in snap.call_tree(min_time=min_time, max_depth=depth, times=(times, counts)):
        if d >= depth or 100.0 * t / total < min_percent:
            continue
        invocations = ("  %d inv." % c) if c else ""
        out.append("  %5.1f%% %9.0f ms  %s%s%s" % (100.0 * t / total, t / 1e6, "  " * d, name, invocations))
        shown += 1
        if shown >= lines:
            out.append("  ...")
            break
    if shown == 0:
        out.append("  (no frame has %s%% of the time; --min-percent shows smaller shares)" % min_percent)
    return out


def _threads(n):
    return "%s thread%s" % (format(n, ","), "" if n == 1 else "s")


def format_threads(snap, cpu=None):
    """The threads with CPU time, by running number; the others in one line."""
    _, _, thread_times = cpu if cpu is not None else snap.cpu_times()
    out = ["Threads:"]
    table = snap.columns.get(1)
    present, shown = 0, []
    if table is not None:
        stamps, index_for_tfi = table.stamps, table.columns["indexForTFI"]
        present = sum(map(operator.gt, stamps, itertools.repeat(0)))
        # The threads with time are few: picked without a Python step per
        # thread, as a program that ran a million threads has that many rows.
        with_time = itertools.compress(range(len(stamps)), map(thread_times.get, index_for_tfi))
        shown = sorted((k for k in with_time if stamps[k] > 0 and index_for_tfi[k]),
                       key=lambda k: (table.columns["trn"][k], table.ids[k]))
    for k in shown:
        t = snap.thread(k)
        group = ("[%s]" % t["group"]) if t["group"] else ""
        out.append("  #%-3d %-32s %-24s CPU %7.0f ms" % (t["trn"], t["name"], group,
                                                           thread_times[t["indexForTFI"]] / 1e6))
    without = present - len(shown)
    if without:
        threads = "thread" if without == 1 else "threads"
        out.append("  and %s more %s without CPU time" % (format(without, ","), threads) if shown
                   else "  %s %s, none with CPU time" % (format(without, ","), threads))
    if len(out) == 1:
        out.append("  (none)")
    return out


def format_instances(snap, limit):
    rows = sorted(snap.instance_counts().items(), key=lambda kv: -kv[1][1])[:limit]
    out = ["Instance counts (top %d by size):" % limit]
    out += ["  %10d objects %12d bytes  %s" % (c, b, name) for name, (c, b) in rows]
    return out


def format_histogram(heap, limit):
    rows = sorted(heap.histogram().items(), key=lambda kv: (-kv[1][1], kv[0]))[:limit]
    out = ["Heap histogram (top %d classes by shallow size):" % limit]
    out += ["  %10d objects %12d bytes  %s" % (c, b, name) for name, (c, b) in rows]
    return out


def describe_object(heap, index):
    if index in heap.classes:
        return "class %s" % heap.class_name(index)
    if index not in heap.objects:
        return "#%d (no object)" % index
    code, cls, size, gen, n = heap.objects[index]
    name = heap.class_name(cls)
    if name == "java.lang.String":
        return "#%d java.lang.String %r" % (index, heap.string_value(index))
    if code in (4, 5):
        return "#%d %s, length %d" % (index, name, n)
    return "#%d %s" % (index, name)


def format_object(snap, heap, index):
    out = ["Object " + describe_object(heap, index)]
    if index in heap.classes:
        out += ["  static %s = %s" % (k, v) for k, v in sorted(heap.statics(index).items())]
    elif index in heap.objects:
        code, cls, size, gen, n = heap.objects[index]
        out.append("  size %d bytes, generation %d" % (size, gen))
        if index in heap.allocations:
            trn, frame = heap.allocations[index]
            out.append("  allocated by thread #%d in frame %d" % (trn, frame))
        if code == 3:
            cref = set(name for name, _ in
                       [(heap.name(sid), 0) for sid, _ in heap.classes[cls].instance_refs])
            for name, value in heap.fields_list(index):
                shown = describe_object(heap, value) if name in cref and isinstance(value, int) and value else value
                out.append("  %s = %s" % (name, shown))
        else:
            values = heap.array(index)
            shown = [describe_object(heap, v) if code == 4 and v else v for v in values[:20]]
            out.append("  elements: %s%s" % (shown, " ..." if len(values) > 20 else ""))
    else:
        return ["No object #%d in the heap dump" % index]
    out.append("Referrers:")
    refs = heap.referrers(index)
    out += ["  %s %s of %s" % (what, detail, describe_object(heap, frm)) for what, frm, detail in refs]
    for obj, kind, trn, thread, frame, name_sid in heap.roots_of(index):
        where = ""
        if kind in (4, 8):
            frames = snap.columns.get(8)
            k = frames.position(frame) if frames is not None else -1
            where = " in %s, thread #%d, local %r" % (
                snap.method_name(frames.columns["method"][k]) if k >= 0 else "frame %d" % frame, trn,
                heap.name(name_sid))
        out.append("  root: %s%s" % (cvpheap.ROOT_KINDS.get(kind, kind), where))
    if len(out) and out[-1] == "Referrers:":
        out.append("  (none)")
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("snapshot", help="snapshot file written by the agent")
    ap.add_argument("--lines", type=int, default=30, help="call-tree lines to show")
    ap.add_argument("--depth", type=int, default=12, help="deepest call-tree level to show")
    ap.add_argument("--min-percent", type=float, default=1.0, help="hide frames below this share")
    ap.add_argument("--instances", type=int, default=0, help="show the N largest classes")
    ap.add_argument("--histogram", type=int, default=0, help="heap dump: show the N largest classes")
    ap.add_argument("--object", type=int, action="append", default=[],
                    help="heap dump: show this object's fields and referrers (object index; repeatable)")
    args = ap.parse_args(argv)
    tables = SHOWN_TABLES | ({7} if args.instances else set())
    try:
        snap = cvpsnapshot.read_snapshot(args.snapshot, tables=tables, heap="full" if args.object else "summary")
    except (OSError, cvpsnapshot.FormatError) as e:
        print("cvpsnap: %s: %s" % (args.snapshot, e), file=sys.stderr)
        return 1
    cpu = snap.cpu_times()
    out = [format_header(snap), ""]
    out += format_call_tree(snap, args.lines, args.depth, args.min_percent, cpu) + [""]
    out += format_threads(snap, cpu)
    if args.instances:
        out += [""] + format_instances(snap, args.instances)
    if (args.histogram or args.object) and snap.heap is None:
        out += ["", "(no heap dump in this snapshot)"]
    elif snap.heap is not None:
        objects, _, allocations = snap.object_counts
        out += ["", "Heap dump: %d objects, %d classes, %d roots, %d references"
                % (objects, len(snap.heap.classes), snap.heap.root_count, snap.heap.reference_count)]
        problems = snap.heap.problems
        if problems:
            out += ["Out of order (%d):" % len(problems)] + ["  " + p for p in problems[:20]]
        if args.histogram:
            out += format_histogram(snap.heap, args.histogram)
        for index in args.object:
            out += [""] + format_object(snap, snap.heap, index)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
