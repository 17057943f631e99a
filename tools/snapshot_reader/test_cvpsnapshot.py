"""Unit tests of the snapshot reader against files built byte by byte."""

import io
import os
import struct
import sys
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cvpsnapshot as cs  # noqa: E402
import cvpsnap  # noqa: E402


def i32(v):
    return struct.pack("<i", v)


def i64(v):
    return struct.pack("<q", v)


def string(s):
    if s is None:
        return i32(-1)
    b = s.encode()
    return i32(len(b)) + b


def header(number=1, flags=0x200, session="demo"):
    return (cs.BANNER + b"https://corvane.dev/jp" + b"\x3e" + string(cs.CREATOR.decode())
            + i64(1700000000) + i32(number) + i32(4) + i64(-1) + i64(flags)
            + i64(1700000000000) + string(session))


def table(tid, rows, tag=True):
    """rows: list of (row id, bytes after the row id)."""
    body = i32(len(rows)) + b"".join(i32(r) + payload for r, payload in rows)
    return (b"*" if tag else b"") + i32(tid) + body


def demo_tables():
    strings = ["main", "Demo", "run", "()V", "hot", "cold", "Worker"]
    sid = {s: k + 1 for k, s in enumerate(strings)}
    out = table(0, [(sid[s], i32(1) + string(s)) for s in strings])
    out += table(1, [(1, i32(1) + i32(sid["main"]) + i32(0) + i32(1) + i32(1) + i64(77)),
                     (2, i32(1) + i32(sid["Worker"]) + i32(0) + i32(2) + i32(2) + i64(78)),
                     (3, i32(0) + i32(0) + i32(0) + i32(0) + i32(0) + i64(0))])
    out += table(2, [(1, i32(1) + i32(sid["run"]) + i32(sid["()V"]) + i32(sid["Demo"]) + i32(0)),
                     (2, i32(1) + i32(sid["hot"]) + i32(sid["()V"]) + i32(sid["Demo"]) + i32(0)),
                     (3, i32(1) + i32(sid["cold"]) + i32(sid["()V"]) + i32(sid["Demo"]) + i32(0))])
    # Frames: 1 run <- root, 2 hot <- 1, 3 cold <- 1.
    out += table(8, [(1, i32(1) + i32(0) + i32(1) + i32(2) + i32(-1)),
                     (2, i32(1) + i32(1) + i32(2) + i32(-1) + i32(3)),
                     (3, i32(1) + i32(1) + i32(3) + i32(-1) + i32(-1))])
    # Thread 1 (tfi 1) runs all; thread 2 (tfi 2) only 'run' and 'cold'.
    links = [(0, 1, 1), (1, 1, 2), (2, 1, 3), (3, 2, 1), (4, 2, 3)]
    out += table(3, [(t, i32(1) + i32(ix) + i32(f)) for t, ix, f in links])
    times = [(0, 900), (1, 800), (2, 100), (3, 300), (4, 300)]
    out += table(6, [(t, i32(1) + i64(ms * 1000000) + i64(0)) for t, ms in times])
    return out


class SnapshotFileTest(unittest.TestCase):
    def test_header_user_table_and_call_tree(self):
        desc = "Class Loading\n2\nuptime_ns\n1\nClass\n2\n"
        data = (header(number=3, flags=0x208, session="s1") + b"5" + i32(32) + string(desc)
                + demo_tables()
                + table(32, [(0, i32(4) + i32(-1) + i32(1) + i32(5)),
                             (7, i32(-6) + i32(0) + i32(0) + i32(0))]))
        snap = cs.parse_snapshot(data)
        self.assertEqual(snap.address, "https://corvane.dev/jp")
        self.assertEqual(snap.creator, "Created by Corvane Java Profiler 9.0.8")
        self.assertEqual((snap.number, snap.n, snap.reserved, snap.flags, snap.session),
                         (3, 4, -1, 0x208, "s1"))
        self.assertEqual(snap.table_order, [0, 1, 2, 8, 3, 6, 32])
        rows = snap.table("Class Loading")
        # A LONG column is low int then high int: (1 << 32) | 0xFFFFFFFF.
        self.assertEqual(rows[0], {"stamp": 4, "uptime_ns": (1 << 32) | 0xFFFFFFFF, "Class": 5})
        self.assertEqual(rows[7]["stamp"], -6)
        tree = snap.call_tree()
        self.assertEqual([(d, n, t // 1000000) for d, _, n, t, _ in tree],
                         [(0, "Demo.run()V", 1200), (1, "Demo.hot()V", 800),
                          (1, "Demo.cold()V", 400)])
        self.assertEqual([(t["trn"], t["name"]) for t in snap.threads()], [(1, "main"), (2, "Worker")])
        self.assertEqual(snap.frame_times(2), {1: (300000000, 0), 3: (300000000, 0)})

    def test_cli_prints_tree_and_threads(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "cvpsnap_test_%d.snapshot" % os.getpid())
        with open(path, "wb") as f:
            f.write(header() + demo_tables())
        try:
            buf = io.StringIO()
            with redirect_stdout(buf):
                self.assertEqual(cvpsnap.main([path]), 0)
            text = buf.getvalue()
        finally:
            os.remove(path)
        self.assertIn("66.7%       800 ms    Demo.hot()V", text)
        self.assertIn("#2   Worker", text)
        self.assertRegex(text, r"#2   Worker +CPU +300 ms")

    def test_damaged_files_are_refused(self):
        good = header() + demo_tables()
        cases = [
            ("banner", b"X" + good[1:], "banner"),
            ("truncated row", good[:-3], "truncated"),
            ("unknown code", good + b"\x07", "unknown record code"),
            ("table twice", good + table(9, []) + table(9, []), "twice"),
            ("unknown table", good + table(40, [(0, i32(1))]), "no known layout"),
            ("bad user table", header() + b"5" + i32(32) + string("only a name"), "bad description"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(cs.FormatError, message):
                    cs.parse_snapshot(data)


class StreamTest(unittest.TestCase):
    def test_stream_pairs_until_end_marker(self):
        body = table(14, [(0, i32(5) + i32(9) + i32(42))], tag=False) + table(9, [], tag=False)
        tables, used = cs.parse_stream(body + i32(-1) + b"rest")
        self.assertEqual(used, len(body) + 4)
        self.assertEqual(tables, [(14, {0: {"stamp": 5, "nameSid": 9, "value": 42}}), (9, {})])
        with self.assertRaises(cs.FormatError):
            cs.parse_stream(body)

    def test_c_numbers(self):
        for text, value in [("12", 12), ("  -3x", -3), ("+4", 4), ("abc", 0), ("", 0), ("\v\f 7", 7),
                            ("3\u00b2", 3), ("\u0663", 0)]:
            with self.subTest(text):
                self.assertEqual(cs._c_int(text), value)


if __name__ == "__main__":
    unittest.main()


class HeapDumpTest(unittest.TestCase):
    """A memory snapshot built byte by byte: class P (int a, long b; static
    boolean flag), its subclass C (int a shadowing P's, ref next; static
    ref INSTANCE), two C instances in a cycle, a char[] and an empty int[]."""

    # Indexes: 1 C#1, 2 C#2, 3 char[], 4 int[], 5 class P, 6 class C, 7 class char[], 8 class int[].
    RECORDS = ["inst1", "inst2", "alloc2", "chars", "ints", "P", "C", "arrays", "root", "static", "fields"]
    PIECES = [1, 2, 5, 3]

    def build(self, records=RECORDS, pieces=PIECES, gap_before=None):
        names = ["P", "C", "a", "b", "flag", "next", "INSTANCE", "char[]", "int[]", "java.lang.Object", "x"]
        sid = {s: k + 1 for k, s in enumerate(names)}
        strings = table(0, [(sid[s], i32(1) + string(s)) for s in names])

        def cls(name, index, sup, static_refs, inst_refs, static_prims, inst_prims):
            out = b"(" + i32(sid[name]) + i32(index) + i32(sup) + i64(500 + index) + i32(1) + i64(0) + i32(0)
            out += i32(len(static_refs)) + b"".join(i32(sid[n]) + i32(8) for n in static_refs)
            out += i32(len(inst_refs)) + b"".join(i32(sid[n]) + i32(0) for n in inst_refs)
            out += i32(len(static_prims)) + b"".join(i32(sid[n]) + t.encode() for n, t in static_prims)
            out += i32(len(inst_prims)) + b"".join(i32(sid[n]) + t.encode() for n, t in inst_prims)
            return out

        parts = {
            "inst1": b"\x03" + i32(1) + i32(6) + i64(32) + i32(1) + i32(1),
            "inst2": b"\x03" + i32(2) + i32(6) + i64(32) + i32(1) + i32(1),
            "alloc2": b"\x08" + i32(2) + i32(5) + i32(9),
            "chars": b"\x05" + i32(3) + i32(7) + i64(22) + i32(1) + i32(3),
            "ints": b"\x05" + i32(4) + i32(8) + i64(16) + i32(1) + i32(0),
            "P": cls("P", 5, 0, [], [], [("flag", "Z")], [("a", "I"), ("b", "J")]),
            "C": cls("C", 6, 5, ["INSTANCE"], ["next"], [], [("a", "I"), ("b", "J"), ("a", "I")]),
            "arrays": cls("char[]", 7, 0, [], [], [], []) + cls("int[]", 8, 0, [], [], [], []),
            "root": b"+" + i32(2) + i32(8) + i32(3) + i32(0) + i32(4) + i32(sid["x"]),
            "static": b"\x0e" + i32(6) + i32(1) + i32(0),
            "fields": b"\x09" + i32(1) + i32(2) + i32(0) + b"\x09" + i32(2) + i32(1) + i32(0),
        }
        body = b"".join(parts[r] for r in records)
        head = header(flags=0x201) + b"\x19" + i32(8) + i32(0) + i32(1)
        start = len(head) + len(body) + 9
        piece_bytes = {1: struct.pack("<iqi", 10, 20, 30), 2: struct.pack("<iqi", -1, -2, -3),
                       3: struct.pack("<3H", 104, 105, 0xe9), 5: b"\x01", 6: b""}
        data = b""
        offsets = [0] * 9
        for index in pieces:
            if index == gap_before:
                data += b"\0"
            offsets[index] = start + len(data)
            data += piece_bytes[index]
        prim = b"'" + i64(len(data)) + data + i32(9)
        pos = len(head) + len(body) + len(prim)
        prim += b"\0" * ((8 - pos % 8) % 8) + b"".join(i64(o) for o in offsets)
        return cs.parse_snapshot(head + body + prim + strings)

    def test_a_file_in_order_has_no_problems(self):
        self.assertEqual(self.build().heap.problems, [])

    def test_order_breaks_are_listed(self):
        records = self.RECORDS
        cases = [
            ("an array before an instance", dict(records=["chars"] + [r for r in records if r != "chars"]),
             "record 3 at offset"),
            ("a class among the arrays", dict(records=["inst1", "inst2", "alloc2", "P", "chars", "ints", "C",
                                                        "arrays", "root", "static", "fields"]), "record 5 at"),
            ("a field reference before a root", dict(records=records[:8] + ["fields", "root", "static"]),
             "record 43 at"),
            ("an allocation record of another object", dict(records=["inst2", "inst1", "alloc2"] + records[3:]),
             "allocation record of object 2"),
            ("a class piece after an array piece", dict(pieces=[1, 2, 3, 5]), "piece of object 5 after"),
            ("a gap between pieces", dict(pieces=[1, 2, 5, 3], gap_before=3), "piece of object 3 at"),
        ]
        for name, args, problem in cases:
            with self.subTest(name):
                problems = self.build(**args).heap.problems
                self.assertTrue(any(problem in p for p in problems), problems)

    def test_objects_fields_arrays_and_roots(self):
        snap = self.build()
        heap = snap.heap
        self.assertEqual(snap.object_counts, (8, 0, 1))
        self.assertEqual(heap.fields_list(1), [("next", 2), ("a", 10), ("b", 20), ("a", 30)])
        self.assertEqual(heap.fields(2)["next"], 1)
        self.assertEqual(heap.array(3), [104, 105, 0xe9])
        self.assertEqual(heap.array(4), [])
        self.assertEqual(heap.statics(5), {"flag": True})
        self.assertEqual(heap.statics(6), {"INSTANCE": 1})
        self.assertEqual(heap.allocations, {2: (5, 9)})
        self.assertEqual(heap.histogram()["C"], [2, 64])
        self.assertEqual(heap.histogram()["java.lang.Class"][0], 4)
        self.assertEqual(sorted(heap.referrers(1)), [("field", 2, "next"), ("static field", 6, "INSTANCE")])
        self.assertEqual(heap.roots_of(2), [(2, 8, 3, 0, 4, 11)])
        self.assertEqual(snap.string(1), "P", "the tables after the dump are read")

    def test_cli_prints_histogram_and_object(self):
        snap = self.build()
        heap = snap.heap
        lines = cvpsnap.format_object(snap, heap, 1)
        self.assertIn("  next = #2 C", lines)
        self.assertIn("  static field INSTANCE of class C", lines)
        rows = cvpsnap.format_histogram(heap, 5)[1:]
        self.assertEqual([r.split()[-1] for r in rows], ["java.lang.Class", "C", "char[]", "int[]"])
