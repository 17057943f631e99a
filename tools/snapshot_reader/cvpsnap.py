#!/usr/bin/env python3
"""Prints what a cvpagent snapshot file holds: the header, the top of the call
tree with CPU times, the methods by self time with their invocation counts,
the recorded allocations by method and by frame (estimated from the objects
recorded where the recording took one in N), monitor events (blocked and
waiting apart), exceptions, J2EE calls (each shown when the snapshot holds
rows of it), the recorded threads with CPU time (the ended threads folded
into the pseudo thread of the oldest dead ones counted in one line, the
others in another) and, on request, instance counts; for a memory snapshot
also the heap dump's class histogram (all objects and the reachable ones),
its largest objects and one object's fields and referrers. --filter keeps
the frames of the classes whose names start with a prefix (a package of your
own): the rest is booked at the nearest kept caller, and the CPU of stacks
with no kept frame, which the call tree and the methods leave out, is said
in a line of each.

Only the tables shown are kept, as columns, and the heap dump is summarised
as it is read: time and memory grow with the file's size (the call tree's
and the threads' tables take about their size in the file). --object keeps
the whole heap dump, several times its size in the file. A read that takes
more than a second says so on standard error, with its progress."""

import argparse
import datetime
import itertools
import operator
import os
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cvpallocations  # noqa: E402
import cvpheap  # noqa: E402
import cvpsnapshot  # noqa: E402
import cvpviews  # noqa: E402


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
# J2EE calls, monitors, CPU times, the frames, allocations, properties and
# exceptions; the instance counts on request.
SHOWN_TABLES = {0, 1, 2, 3, 4, 5, 6, 8, 11, 14, 17}

# A read that takes longer than this says so on standard error, with its
# progress.
PROGRESS_AFTER_SECONDS = 1.0


def format_call_tree(snap, lines, depth, min_percent, cpu=None, view=None):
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
    if view is not None and view.prefixes:
        out[0] = out[0][:-2] + "; frames of %s only):" % ", ".join(view.prefixes)
        tree = [(d, None, name, t, c) for d, name, t, c in
                cvpviews.filtered_call_tree(view, times, counts, min_time, depth)]
    else:
        tree = snap.call_tree(min_time=min_time, max_depth=depth, times=(times, counts))
    shown = 0
    for d, _, name, t, c in tree:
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
    if view is not None and view.prefixes:
        out += cvpviews.filter_line(view, cvpviews.hidden_by_filter(view, times), total)
    return out


def _threads(n):
    return "%s thread%s" % (format(n, ","), "" if n == 1 else "s")


# What a virtual thread's row says of its CPU: the VM keeps no CPU clock of
# a virtual thread, so the agent reads its carriers' clocks. Under tracing
# that is the carrier's CPU while the thread was mounted; a sample books
# the carrier's CPU for virtual threads since its previous sample to the
# one it finds mounted, which may hold other virtual threads' CPU.
VIRTUAL_MEASURED = "virtual thread: its carriers' CPU while it was mounted"
VIRTUAL_ESTIMATED = "virtual thread: estimated from its carrier"
VIRTUAL_ESTIMATE_NOTE = ("  (estimated: a sample books the CPU its carrier spent on virtual threads since the carrier's "
                         "previous sample to the virtual thread it finds mounted, so such a row may hold other "
                         "virtual threads' CPU)")


def format_threads(snap, cpu=None):
    """The threads with CPU time, by running number; then the ended threads
    whose rows were folded into the pseudo thread of the oldest dead ones,
    and the others, each counted in one line."""
    _, _, thread_times = cpu if cpu is not None else snap.cpu_times()
    out = ["Threads:"]
    table = snap.columns.get(1)
    present, folded, shown = 0, 0, []
    if table is not None:
        stamps, index_for_tfi = table.stamps, table.columns["indexForTFI"]
        present = sum(map(operator.gt, stamps, itertools.repeat(0)))
        # An ended thread's row whose call-tree rows went to the pseudo
        # thread keeps its name but no index of its own (0): its CPU is in
        # the pseudo thread's row, how much of it was its own is gone.
        folded = sum(map(operator.not_, itertools.compress(index_for_tfi, map(operator.gt, stamps,
                                                                              itertools.repeat(0)))))
        # The threads with time are few: picked without a Python step per
        # thread, as a program that ran a million threads has that many rows.
        with_time = itertools.compress(range(len(stamps)), map(thread_times.get, index_for_tfi))
        shown = sorted((k for k in with_time if stamps[k] > 0 and index_for_tfi[k]),
                       key=lambda k: (table.columns["trn"][k], table.ids[k]))
    rows = [snap.thread(k) for k in shown]
    virtual = {t["indexForTFI"] for t in rows if _is_virtual(t)}
    traced = snap.counted_threads(virtual)
    for t in rows:
        group = ("[%s]" % t["group"]) if t["group"] else ""
        line = "  #%-3d %-32s %-24s CPU %7.0f ms" % (t["trn"], t["name"], group, thread_times[t["indexForTFI"]] / 1e6)
        if t["indexForTFI"] in virtual:
            line += "  " + (VIRTUAL_MEASURED if t["indexForTFI"] in traced else VIRTUAL_ESTIMATED)
        out.append(line)
    if virtual - traced:
        out.append(VIRTUAL_ESTIMATE_NOTE)
    with_oldest = any(t["nativeId"] == 0 and t["name"] == cvpviews.OLDEST_DEAD_THREADS for t in rows)
    # A folded virtual thread's row is removed: where the snapshot holds
    # virtual threads, or CPU was folded but no folded row stays, the rows
    # counted are not all the threads whose CPU the pseudo thread holds.
    uncounted = with_oldest and (folded == 0 or _has_virtual_rows(snap))
    uncounted_text = "ended threads not counted here (the fold removes a virtual thread's row)"
    counts = []
    if folded:
        line = "%s ended %s folded into %s" % (format(folded, ","), "thread" if folded == 1 else "threads",
                                              cvpviews.OLDEST_DEAD_THREADS)
        line += ": their CPU is in its row" if with_oldest else ", which has no CPU time"
        counts.append(line + (", with that of " + uncounted_text if uncounted else ""))
    elif uncounted:
        counts.append("%s holds the CPU of %s" % (cvpviews.OLDEST_DEAD_THREADS, uncounted_text))
    without = present - len(shown) - folded
    if without:
        counts.append("%s more %s without CPU time" % (format(without, ","), "thread" if without == 1 else "threads")
                      if rows or counts else "%s, none with CPU time" % _threads(without))
    # Each count line adds to what is above it.
    out += [("  and " if rows or k else "  ") + line for k, line in enumerate(counts)]
    if len(out) == 1:
        out.append("  (none)")
    return out


def _is_virtual(thread):
    return thread["nativeId"] == 0 and thread["name"] not in cvpviews.PSEUDO_THREADS


def _has_virtual_rows(snap):
    """Whether any present thread row is a virtual thread's."""
    table = snap.columns.get(1)
    if table is None:
        return False
    native, stamps, names = table.columns["nativeId"], table.stamps, table.columns["nameSid"]
    for k in itertools.compress(range(len(native)), map(operator.not_, native)):
        if stamps[k] > 0 and (snap.string(names[k]) or "") not in cvpviews.PSEUDO_THREADS:
            return True
    return False


def format_instances(snap, limit):
    rows = sorted(snap.instance_counts().items(), key=lambda kv: -kv[1][1])[:limit]
    out = ["Instance counts (top %d by size):" % limit]
    out += ["  %10d objects %12d bytes  %s" % (c, b, name) for name, (c, b) in rows]
    return out


def format_histogram(heap, limit):
    """The classes by shallow size of all their objects, with the reachable
    ones apart when the heap has them marked."""
    everything = heap.histogram()
    reachable = heap.reachable_histogram()
    rows = sorted(everything.items(), key=lambda kv: (-kv[1][1], kv[0]))[:limit]
    out = ["Heap histogram (top %d classes by shallow size; \"all\" counts every object in the dump, also" % limit,
           "the unreachable ones the VM had not collected yet; \"reachable\" those the dump's roots reach):"]
    if reachable is None:
        out.append("       all objects     all bytes  class")
        out += ["  %14s  %12s  %s" % (format(c, ","), format(b, ","), name) for name, (c, b) in rows]
        return out
    out.append("       all objects     all bytes   reachable objects  reachable bytes  class")
    for name, (c, b) in rows:
        rc, rb = reachable.get(name, (0, 0))
        out.append("  %14s  %12s  %18s  %15s  %s" % (format(c, ","), format(b, ","), format(rc, ","),
                                                     format(rb, ","), name))
    total = [sum(r[i] for r in everything.values()) for i in (0, 1)]
    live = [sum(r[i] for r in reachable.values()) for i in (0, 1)]
    out.append("  %14s  %12s  %18s  %15s  (all classes)" % tuple(format(v, ",") for v in total + live))
    return out


def format_largest(heap, limit):
    """The largest single objects with the indexes --object takes."""
    rows = heap.largest(limit)
    out = ["Largest objects (--object <index> shows one's fields, referrers and allocation):"]
    out.append("         index           bytes  reachable  class")
    for size, index, name, reached in rows:
        shown = "?" if reached is None else "yes" if reached else "no"
        out.append("  %12d  %14s  %9s  %s" % (index, format(size, ","), shown, name))
    return out


class Progress:
    """Says on standard error that a read takes long, once it has taken
    PROGRESS_AFTER_SECONDS, and then how far it has come every tenth of the
    file; the views made after the read are announced the same way."""

    def __init__(self, path, stream=None, after=PROGRESS_AFTER_SECONDS, clock=time.monotonic):
        self.path = path
        self.stream = stream if stream is not None else sys.stderr
        self.clock = clock
        self.deadline = clock() + after
        self.announced = False
        self.next_tenth = 1

    def _announce(self, size):
        if not self.announced and self.clock() >= self.deadline:
            self.announced = True
            print("cvpsnap: reading %s (%s MB) ..." % (self.path, format(size >> 20, ",")),
                  file=self.stream, flush=True)
        return self.announced

    def __call__(self, done, size):
        if not self._announce(size):
            return
        tenth = done * 10 // max(size, 1)
        if tenth >= self.next_tenth and tenth < 10:
            print("cvpsnap: %d%% read" % (tenth * 10), file=self.stream, flush=True)
            self.next_tenth = tenth + 1

    def read(self):
        """The read is over: what follows is the views."""
        if self.announced:
            print("cvpsnap: read; making the views ...", file=self.stream, flush=True)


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


def allocation_site(snap, trn, frame):
    """The thread and the call-tree frame of an allocation, as the views name
    them: the frame's method, then its callers."""
    frames = cvpviews.Frames(snap)
    k = frames.position(frame)
    thread = cvpviews.thread_text(snap, trn)
    if k < 0:
        return "thread %s in frame %d (not in the call tree)" % (thread, frame)
    callers, more = frames.callers(k, 8)
    return "thread %s in %s" % (thread, " <- ".join([frames.text(k)] + callers) + (" <- ..." if more else ""))


def format_object(snap, heap, index):
    out = ["Object " + describe_object(heap, index)]
    if index in heap.classes:
        out += ["  static %s = %s" % (k, v) for k, v in sorted(heap.statics(index).items())]
    elif index in heap.objects:
        code, cls, size, gen, n = heap.objects[index]
        out.append("  size %d bytes, generation %d" % (size, gen))
        if index in heap.allocations:
            out.append("  allocated by " + allocation_site(snap, *heap.allocations[index]))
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


# The agent writes a snapshot under "<name>.XXXXXX.incomplete" and gives it
# its name when it is complete.
SNAPSHOT_SUFFIX = ".snapshot"
TEMPORARY_SUFFIX = ".incomplete"


class NoSnapshot(Exception):
    """A directory named holds no snapshot file, or a path named is no
    regular file."""


# What a path that is no regular file names, for the refusal.
_FILE_KINDS = [(stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"),
               (stat.S_ISSOCK, "a socket")]


def check_regular_file(path):
    """Raises NoSnapshot when path names something other than a regular
    file or a directory: a FIFO would hold up the read until a writer comes,
    a device would be read without end. The read itself checks the file it
    opened again (cvpsnapshot.read_snapshot)."""
    mode = os.stat(path).st_mode
    if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
        return
    kind = next((name for test, name in _FILE_KINDS if test(mode)), "not a file")
    raise NoSnapshot("%s: not a regular file (%s)" % (path, kind))


def describe_os_error(e):
    """"path: reason" of a failed look or read, without Python's errno."""
    if e.filename is not None and e.strerror:
        return "%s: %s" % (e.filename, e.strerror)
    return str(e)


def snapshots_in(directory):
    """The snapshot files (*.snapshot, regular files) of a directory; raises
    NoSnapshot when there is none, naming the files still being written."""
    names = sorted(os.listdir(directory))
    found = [os.path.join(directory, n) for n in names
             if n.endswith(SNAPSHOT_SUFFIX) and os.path.isfile(os.path.join(directory, n))]
    if found:
        return found
    writing = [n for n in names if n.endswith(TEMPORARY_SUFFIX)]
    message = "%s: no snapshot in this directory (no *%s file)" % (directory, SNAPSHOT_SUFFIX)
    if writing:
        message += "; %d being written, or left by a writer that was killed: %s" % (
            len(writing), ", ".join(writing[:3]) + (", ..." if len(writing) > 3 else ""))
    raise NoSnapshot(message)


def choose_snapshot(paths):
    """The file to read of those named (a directory stands for the snapshots
    in it): the newest by modification time when there are several. Returns
    (path, notes for the output)."""
    files = []
    directories = []
    for path in paths:
        check_regular_file(path)
        if os.path.isdir(path):
            directories.append(path)
            files += snapshots_in(path)
        else:
            files.append(path)
    if len(files) == 1 and not directories:
        return files[0], []
    newest = max(files, key=lambda p: (os.stat(p).st_mtime_ns, p))
    if len(directories) == 1 and len(paths) == 1:
        return newest, ["(the newest snapshot in %s: %s)" % (directories[0], newest)]
    return newest, ["(the newest of the files named: %s)" % newest]


def count(text):
    """A count of lines or rows: a whole number, 0 or more."""
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("%s: a count of 0 or more is expected" % text)
    return value


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("snapshot", nargs="+",
                    help="snapshot file written by the agent, or a directory of them; of several (a pattern "
                         "such as dir/*.snapshot, or a directory), the newest is read")
    ap.add_argument("--lines", type=count, default=30, help="call-tree lines to show")
    ap.add_argument("--depth", type=count, default=12, help="deepest call-tree level to show")
    ap.add_argument("--min-percent", type=float, default=1.0, help="hide frames below this share")
    ap.add_argument("--instances", type=count, default=0, help="show the N largest classes")
    ap.add_argument("--histogram", type=count, default=0, help="heap dump: show the N largest classes")
    ap.add_argument("--largest", type=count, default=0,
                    help="heap dump: show the N largest objects with their indexes")
    ap.add_argument("--object", type=int, action="append", default=[],
                    help="heap dump: show this object's fields and referrers (object index; repeatable)")
    ap.add_argument("--top", type=count, default=20,
                    help="rows of the methods, allocations, monitors, exceptions and J2EE lists")
    ap.add_argument("--filter", action="append", default=[], metavar="PREFIX",
                    help="keep the frames of classes whose names start with PREFIX (repeatable); "
                         "the others are booked at their nearest kept caller")
    args = ap.parse_args(argv)
    try:
        args.snapshot, notes = choose_snapshot(args.snapshot)
    except OSError as e:
        print("cvpsnap: %s" % describe_os_error(e), file=sys.stderr)
        return 1
    except NoSnapshot as e:
        print("cvpsnap: %s" % e, file=sys.stderr)
        return 1
    tables = SHOWN_TABLES | ({7} if args.instances else set())
    try:
        progress = Progress(args.snapshot)
        snap = cvpsnapshot.read_snapshot(args.snapshot, tables=tables, heap="full" if args.object else "summary",
                                         progress=progress, largest=args.largest,
                                         reachable=bool(args.histogram or args.largest))
    except OSError as e:
        print("cvpsnap: %s" % describe_os_error(e), file=sys.stderr)
        return 1
    except cvpsnapshot.FormatError as e:
        print("cvpsnap: %s: %s" % (args.snapshot, e), file=sys.stderr)
        if isinstance(e, cvpsnapshot.IncompleteError) and args.snapshot.endswith(TEMPORARY_SUFFIX):
            print("cvpsnap: (a name ending in %s is the agent's file of a snapshot being written, or of a writer "
                  "that was killed; the snapshot gets its own name when it is complete)" % TEMPORARY_SUFFIX,
                  file=sys.stderr)
        return 1
    progress.read()
    cpu = snap.cpu_times()
    frames = cvpviews.Frames(snap, args.filter)
    out = notes + [format_header(snap), ""]
    out += format_call_tree(snap, args.lines, args.depth, args.min_percent, cpu, frames) + [""]
    for view in (cvpviews.format_methods(snap, frames, cpu, args.top),
                 cvpallocations.format_allocations(snap, frames, args.top),
                 cvpviews.format_monitors(snap, frames, args.top),
                 cvpviews.format_exceptions(snap, frames, args.top),
                 cvpviews.format_j2ee(snap, frames, args.top),
                 cvpviews.format_dropped_rows(snap)):
        if view:
            out += view + [""]
    out += format_threads(snap, cpu)
    if args.instances:
        out += [""] + format_instances(snap, args.instances)
    if (args.histogram or args.object or args.largest) and snap.heap is None:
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
        if args.largest:
            out += [""] + format_largest(snap.heap, args.largest)
        for index in args.object:
            out += [""] + format_object(snap, snap.heap, index)
    try:
        print("\n".join(out))
        sys.stdout.flush()
    except BrokenPipeError:
        # Read by a pager or head that stopped reading: nothing more to say.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main())
