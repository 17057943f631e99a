#!/usr/bin/env python3
"""Writes a synthetic performance snapshot of any size, to measure and test
the reader on files as large as a traced run leaves (a traced javac: 29.4
million call-tree frames, 1.9 GB). Whole tables are made as arrays, not row
by row, so that a file of a gigabyte takes a minute at most.

The call tree: frame 0 is the root; frames 1 to B (B busy threads) are the
top frames of one thread each; every later frame k hangs below frame
(k - 1 - B) // FANOUT + 1 and belongs to that frame's thread. Each frame has
one thread-frame row and one CPU row (inclusive time: its own time, which
grows with its number modulo a prime, plus its children's). There are T
threads, the first B with CPU time; M methods named m0000000, m0000001, ...
and threads named t0000001, ...

    synthetic_snapshot.py OUT --frames F [--threads T] [--busy-threads B]
                          [--methods M] [--fanout K]

Prints the file's size and its shape.
"""

import argparse
import array
import os
import struct
import sys

BANNER = b"Corvane Java Profiler snapshot, "
ADDRESS = b"https://corvane.dev/jp"
CREATOR = b"Created by Corvane Java Profiler 9.0.8"
# Built-in table ids in the order the agent writes them (12, the allocator
# pool, is never written).
TABLE_IDS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18]


def _interleave(code, columns, count):
    """One array holding the columns row by row (each column an array or a
    constant)."""
    width = len(columns)
    rows = array.array(code, bytes(array.array(code).itemsize * width * count))
    for j, column in enumerate(columns):
        if isinstance(column, int):
            rows[j::width] = array.array(code, [column]) * count
        else:
            rows[j::width] = column
    if sys.byteorder != "little":
        rows.byteswap()
    return rows.tobytes()


def _header(session):
    s = session.encode()
    return (BANNER + ADDRESS + b"\x3e" + struct.pack("<i", len(CREATOR)) + CREATOR
            + struct.pack("<qiiqqq", 1700000000, 1, 4, -1, 0x208, 1700000000000)
            + struct.pack("<i", len(s)) + s)


def _eight_byte_strings(first_id, prefix, first_number, count):
    """String rows (id, stamp, length 8, 8 bytes) for prefix + 7 digits."""
    names = b"".join(b"%s%07d" % (prefix, first_number + k) for k in range(count))
    name_ints = array.array("i")
    name_ints.frombytes(names)
    if sys.byteorder != "little":
        name_ints.byteswap()   # undone by _interleave: the bytes stay as written
    return _interleave("i", [array.array("i", range(first_id, first_id + count)), 1, 8,
                             name_ints[0::2], name_ints[1::2]], count)


def write_snapshot(out, frames, threads, busy_threads, methods, fanout):
    """Writes the snapshot to the binary stream out."""
    if not 1 <= busy_threads <= threads or frames <= busy_threads or methods < 1 or fanout < 1:
        raise ValueError("need 1 <= busy threads <= threads, busy threads < frames, methods and fanout >= 1")
    parent = array.array("i", [-1]) + array.array("i", [0]) * (frames - 1)
    owner = array.array("i", range(busy_threads + 1)) + array.array("i", [0]) * (frames - busy_threads - 1)
    for k in range(busy_threads + 1, frames):
        p = (k - 1 - busy_threads) // fanout + 1
        parent[k] = p
        owner[k] = owner[p]
    times = array.array("q", ((1000 + (k * 7919) % 100003) * 1000 for k in range(frames)))
    times[0] = 0
    for k in range(frames - 1, 0, -1):
        if parent[k] > 0:
            times[parent[k]] += times[k]
    first_child = array.array("i", [-1]) * frames
    next_sibling = array.array("i", [-1]) * frames
    for k in range(frames - 1, 0, -1):
        next_sibling[k] = first_child[parent[k]]
        first_child[parent[k]] = k

    # Strings: 1 "C", 2 "()V", then the methods' names, then the threads'.
    strings = struct.pack("<iii", 1, 1, 1) + b"C" + struct.pack("<iii", 2, 1, 3) + b"()V"
    strings += _eight_byte_strings(3, b"m", 0, methods)
    strings += _eight_byte_strings(3 + methods, b"t", 1, threads)
    thread_ids = array.array("i", range(1, threads + 1))
    tables = {
        0: (2 + methods + threads, strings),
        1: (threads, _interleave("i", [thread_ids, 1, array.array("i", range(3 + methods, 3 + methods + threads)), 0,
                                       thread_ids, thread_ids, thread_ids, 0], threads)),
        2: (methods, _interleave("i", [array.array("i", range(methods)), 1, array.array("i", range(3, 3 + methods)),
                                       2, 1, 0], methods)),
        3: (frames - 1, _interleave("i", [array.array("i", range(frames - 1)), 1, owner[1:],
                                          array.array("i", range(1, frames))], frames - 1)),
        6: (frames - 1, _interleave("q", [array.array("q", ((1 << 32) | k for k in range(frames - 1))), times[1:],
                                          0], frames - 1)),
        8: (frames, _interleave("i", [array.array("i", range(frames)), 1, parent,
                                      array.array("i", (k % methods for k in range(frames))), first_child,
                                      next_sibling], frames)),
    }
    out.write(_header("synthetic"))
    for tid in TABLE_IDS:
        count, body = tables.get(tid, (0, b""))
        out.write(b"*" + struct.pack("<ii", tid, count))
        out.write(body)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--frames", type=int, required=True)
    ap.add_argument("--threads", type=int, default=20)
    ap.add_argument("--busy-threads", type=int, default=10)
    ap.add_argument("--methods", type=int, default=50000)
    ap.add_argument("--fanout", type=int, default=3)
    args = ap.parse_args(argv)
    with open(args.out, "wb") as f:
        write_snapshot(f, args.frames, args.threads, args.busy_threads, args.methods, args.fanout)
    print("%s: %d bytes; %d frames, %d threads (%d with CPU time), %d methods"
          % (args.out, os.path.getsize(args.out), args.frames, args.threads, args.busy_threads, args.methods))
    return 0


if __name__ == "__main__":
    sys.exit(main())
