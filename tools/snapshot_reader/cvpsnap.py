#!/usr/bin/env python3
"""Prints what a cvpagent snapshot file holds: the header, the top of the call
tree with CPU times, the recorded threads and, on request, instance counts;
for a memory snapshot also the heap dump's class histogram and one object's
fields and referrers."""

import argparse
import datetime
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
            method = snap.tables.get(8, {}).get(frame)
            where = " in %s, thread #%d, local %r" % (
                snap.method_name(method["method"]) if method else "frame %d" % frame, trn, heap.name(name_sid))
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
    if (args.histogram or args.object) and snap.heap is None:
        out += ["", "(no heap dump in this snapshot)"]
    elif snap.heap is not None:
        objects, _, allocations = snap.object_counts
        out += ["", "Heap dump: %d objects, %d classes, %d roots, %d references"
                % (objects, len(snap.heap.classes), len(snap.heap.roots), len(snap.heap.references))]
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
