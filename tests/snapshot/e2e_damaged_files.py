#!/usr/bin/env python3
"""End-to-end: the snapshot reader tells a damaged snapshot from one cut
short, on snapshots a real JVM wrote (-Xcheck:jni, -Xverify:all).

The program captures a performance snapshot under CPU sampling and leaves a
memory snapshot at its exit. From each the test makes files of the whole
length with a block of 64 bytes of 0xFF at many offsets (spread over the
file, and at the start of every record and of its rows), and files cut short
at many points (spread over the file, at every record's start and inside
its first row), and reads each as the command-line reader does:

- every file cut short is called incomplete;
- no damaged file is called incomplete; each is called damaged, naming an
  offset, except where the block lies inside bytes that hold any value (the
  header's numbers and texts, a text of the string table) or inside the rows
  of a table the command-line reader does not show and reads past: there it
  reads as other values, as it does wherever the block leaves every record,
  row and text where it was (the end of a text and the low bytes of the
  next row's id). In the memory snapshot the blocks go over the heap
  dump's records but its primitive values and their offsets, which hold
  any values too.

It prints how many files of each kind were called what. Every other file is
read as a read that takes long is, which says its progress on standard error
before the verdict (as on a busy machine): the verdict is found all the same.

Usage: e2e_damaged_files.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import collections
import contextlib
import functools
import io
import os
import re
import shutil
import struct
import sys
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402
from checks import expect, finish  # noqa: E402

BLOCK = b"\xff" * 64
# Offsets spread over a file, for the blocks and for the cuts.
SPREAD = 48

def i32(value):
    return struct.pack("<i", value)


def write_snapshots(java, library, classes, work):
    """The performance snapshot captured under sampling and the memory
    snapshot written at exit."""
    exit_dir = os.path.join(work, "exit")
    os.makedirs(exit_dir)
    captured = os.path.join(work, "captured.snapshot")
    agent = "-agentpath:%s=sampling,onexit=memory,quiet,sessionname=damaged,dir=%s" % (library, exit_dir)
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-Xmx32m", agent, "-cp", classes, "TelemetryApp", captured, "20"]
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0 and "TelemetryApp captured: null" in out and "WARNING" not in out,
           "the program captures its snapshot and exits cleanly (status %d)" % proc.returncode)
    at_exit = [os.path.join(exit_dir, n) for n in os.listdir(exit_dir) if n.endswith(".snapshot")]
    expect(len(at_exit) == 1, "one memory snapshot at exit (%s)" % at_exit)
    if proc.returncode != 0 or len(at_exit) != 1:
        print(out[-3000:])
        sys.exit(1)
    return captured, at_exit[0]


class Layout:
    """Where the records of a whole snapshot are, and which bytes hold
    values that any bytes spell."""

    def __init__(self, cs, reader, data):
        snap = cs.parse_snapshot(data, heap="summary")
        self.size = len(data)
        self.starts = []        # every record's start, in file order
        self.rows = []          # the first row of every table that has rows
        self.values = []        # (start, end) of bytes that hold any value
        # The header: the address, the creator's text, the numbers, the
        # session's text.
        creator = struct.unpack_from("<i", data, 55)[0]
        numbers = 59 + creator
        session = struct.unpack_from("<i", data, numbers + 40)[0]
        self.values += [(32, 54), (59, numbers + 40), (numbers + 44, numbers + 44 + max(session, 0))]
        at = numbers + 44 + max(session, 0)
        while data[at] == cs.CODE_USER_TABLE:
            self.starts.append(at)
            at += 9 + struct.unpack_from("<i", data, at + 5)[0]
        # Blocks go over the whole file but the heap dump's primitive values
        # and their offsets, which hold any values.
        self.spread = [(64, self.size)]
        if snap.object_counts is not None:
            self.starts.append(at)
            tables = data.index(b"*" + i32(snap.table_order[0]) + i32(len(snap.columns[snap.table_order[0]])),
                                snap.heap.data_start)
            self.spread = [(at + 13, snap.heap.data_start - 9), (tables, self.size)]
            at = tables
        for tid in snap.table_order:
            table = snap.columns[tid]
            expect(data[at:at + 9] == b"*" + i32(tid) + i32(len(table)), "table %d's record at offset %d" % (tid, at))
            self.starts.append(at)
            rows = at + 9
            if len(table):
                self.rows.append(rows)
            if tid == 0:
                at = rows
                for n in table.lengths:
                    self.values.append((at + 12, at + 12 + max(n, 0)))
                    at += 12 + max(n, 0)
            else:
                at = rows + len(table) * cs._row_bytes(tid, snap.user_tables)
                if tid not in reader.SHOWN_TABLES:
                    self.values.append((rows, at))
        expect(at == self.size, "the records end where the file does (%d of %d)" % (at, self.size))
        self.values = merged(self.values)

    def blocks(self):
        spread = []
        for a, b in self.spread:
            n = max(2, SPREAD * (b - a) // sum(y - x for x, y in self.spread))
            spread += [a + k * (b - a - len(BLOCK)) // (n - 1) for k in range(n)]
        return sorted(set(spread + self.starts + self.rows))

    def cuts(self):
        spread = [1 + k * (self.size - 2) // (SPREAD - 1) for k in range(SPREAD)]
        return sorted(set(spread + self.starts[1:] + [r + 1 for r in self.rows] + [self.size - 1]))

    def holds_values(self, start, end):
        return any(a <= start and end <= b for a, b in self.values)


def merged(ranges):
    out = []
    for a, b in sorted(r for r in ranges if r[0] < r[1]):
        if out and a <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], b))
        else:
            out.append((a, b))
    return out


# The reader's progress lines on standard error, which a read that takes
# more than a second prints before anything else (cvpsnap.Progress).
PROGRESS = re.compile(r"cvpsnap: (reading .* \([0-9,]+ MB\) \.\.\.|[0-9]+% read|read; making the views \.\.\.)$")


@contextlib.contextmanager
def slow_read(reader):
    """The reader's progress as a read that takes long says it: from its
    first bytes on."""
    plain = reader.Progress
    reader.Progress = functools.partial(plain, after=0)
    try:
        yield
    finally:
        reader.Progress = plain


def called(reader, path, data, slow=False):
    """What the command-line reader calls the file: damaged, incomplete,
    read (no complaint) or something else; what it said, its progress lines
    left out; and whether it said its progress. slow: read as a read that
    takes long (slow_read)."""
    with open(path, "wb") as f:
        f.write(data)
    out, err = io.StringIO(), io.StringIO()
    with redirect_stdout(out), redirect_stderr(err), slow_read(reader) if slow else contextlib.nullcontext():
        status = reader.main([path])
    lines = err.getvalue().splitlines()
    said = "\n".join(line for line in lines if not PROGRESS.match(line)).strip()
    progress = len(said.splitlines()) < len(lines)
    if status == 0:
        return "read", said, progress
    prefix = "cvpsnap: %s: " % path
    for kind in ("damaged", "incomplete"):
        if said.startswith(prefix + kind + ":"):
            return kind, said[len(prefix):], progress
    return "other", said, progress


def structure(cs, data):
    """The file's records as the reader finds them, all tables read: each
    table's rows and each text's length; None where it refuses the file."""
    try:
        snap = cs.parse_snapshot(data, heap="summary")
    except cs.FormatError:
        return None
    return [(tid, len(snap.columns[tid])) for tid in snap.table_order], list(snap.columns[0].lengths)


def check(cs, reader, what, source, work):
    with open(source, "rb") as f:
        whole = f.read()
    layout = Layout(cs, reader, whole)
    whole_structure = structure(cs, whole)
    path = os.path.join(work, "variant.snapshot")
    counts = collections.defaultdict(collections.Counter)
    reads = 0
    progress_said = 0

    def read(data):
        nonlocal reads, progress_said
        reads += 1
        kind, said, progress = called(reader, path, data, slow=reads % 2 == 0)
        progress_said += progress
        return kind, said

    for at in layout.blocks():
        data = whole[:at] + BLOCK[:layout.size - at] + whole[at + len(BLOCK):]
        kind, said = read(data)
        silent = layout.holds_values(at, min(at + len(BLOCK), layout.size))
        # Where the block leaves every record, row and text where it was, it
        # changed values only, though not only inside one (the end of a text
        # and the low bytes of the next row's id, which stays a row id): no
        # reader can see that. Where these fall depends on what the program
        # wrote, and so on the machine's load.
        if kind == "read" and not silent:
            silent = structure(cs, data) == whole_structure
        counts["0xFF at an offset" + (" in values" if silent else "")][kind] += 1
        if kind == "read" and silent:
            continue
        expect(kind == "damaged" and "offset" in said,
               "%s, 0xFF at offset %d: called damaged, with an offset (%s: %s)" % (what, at, kind, said[:400]))
    for end in layout.cuts():
        kind, said = read(whole[:end])
        counts["cut short"][kind] += 1
        expect(kind == "incomplete", "%s, cut at %d of %d: called incomplete (%s: %s)"
               % (what, end, layout.size, kind, said[:400]))
    expect(progress_said >= reads // 2, "%s: %d of the %d reads said their progress before the verdict, every "
           "slow one" % (what, progress_said, reads))
    print("%s (%d bytes):" % (what, layout.size))
    for variant in sorted(counts):
        print("  %-28s %s" % (variant, ", ".join("%d %s" % (n, k) for k, n in sorted(counts[variant].items()))))
    os.remove(path)


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot
    import cvpsnap
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    captured, at_exit = write_snapshots(java, os.path.abspath(library), os.path.abspath(classes), work)
    check(cvpsnapshot, cvpsnap, "the performance snapshot", captured, work)
    check(cvpsnapshot, cvpsnap, "the memory snapshot", at_exit, work)
    finish()


if __name__ == "__main__":
    main()
