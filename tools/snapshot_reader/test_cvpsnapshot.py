"""Unit tests of the snapshot reader against files built byte by byte."""

import io
import itertools
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cvpallocations  # noqa: E402
import cvpsnapshot as cs  # noqa: E402
import cvpsnap  # noqa: E402
import cvpviews  # noqa: E402
import synthetic_snapshot  # noqa: E402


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


def other_tables(present):
    """Empty records of the built-in tables not in present: every snapshot
    holds them all."""
    return b"".join(table(t, []) for t in cs.REQUIRED_TABLES if t not in present)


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
    return out + other_tables({0, 1, 2, 8, 3, 6})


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
        self.assertEqual(snap.table_order, [0, 1, 2, 8, 3, 6, 4, 5, 7, 9, 10, 11, 13, 14, 15, 16, 17, 18, 32])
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
            ("short text file", b"hello\n", "banner"),
            ("unknown code", good + b"\x07", "unknown record code 7"),
            ("a zero code, then bytes", good + b"\0" + b"\x07" * 20, "unknown record code 0"),
            ("table twice", good + table(9, []) + table(9, []), "twice"),
            ("unknown table", good + table(40, [(0, i32(1))]), "no known layout"),
            ("bad user table", header() + b"5" + i32(32) + string("only a name"), "bad description"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(cs.FormatError, message) as caught:
                    cs.parse_snapshot(data)
                # Damaged, not merely unfinished.
                self.assertNotIsInstance(caught.exception, cs.IncompleteError)


def modified_utf8(text):
    """text as the agent's database holds it: each UTF-16 unit on its own,
    U+0000 as C0 80."""
    units = text.encode("utf-16-le", "surrogatepass")
    out = b""
    for k in range(0, len(units), 2):
        unit = chr(units[k] | (units[k + 1] << 8))
        out += b"\xc0\x80" if unit == "\0" else unit.encode("utf-8", "surrogatepass")
    return out


def raw_string(data):
    return i32(len(data)) + data


class NamesTest(unittest.TestCase):
    """Names outside the BMP and with NUL, each in the encoding its field is
    written in."""

    NAMES = {"class": "\u540d\u524d\U00020000", "method": "\u8a08\u7b97\U0001d49c",
             "thread": "emoji-\U0001F600", "signature": "(Ljava/lang/String;)V", "nul": "a\0b"}

    def snapshot(self, session_bytes):
        sid = {k: n + 1 for n, k in enumerate(self.NAMES)}
        strings = table(0, [(sid[k], i32(1) + raw_string(modified_utf8(v))) for k, v in self.NAMES.items()])
        threads = table(1, [(1, i32(1) + i32(sid["thread"]) + i32(0) + i32(1) + i32(1) + i64(7))])
        methods = table(2, [(1, i32(1) + i32(sid["method"]) + i32(sid["signature"]) + i32(sid["class"]) + i32(0))])
        head = header()[:-len(string("demo"))] + raw_string(session_bytes)
        return cs.parse_snapshot(head + strings + threads + methods + other_tables({0, 1, 2}))

    def test_each_field_in_its_encoding(self):
        session = "sess-\U0001F600\u540d"
        # The agent writes its option's bytes (UTF-8 here); the front end the
        # modified UTF-8 of a Java string.
        for what, data in [("UTF-8", session.encode("utf-8")), ("modified UTF-8", modified_utf8(session))]:
            with self.subTest(what):
                snap = self.snapshot(data)
                self.assertEqual(snap.session, session)
                self.assertEqual(snap.method_name(1), self.NAMES["class"] + "." + self.NAMES["method"]
                                 + self.NAMES["signature"])
                self.assertEqual([t["name"] for t in snap.threads()], [self.NAMES["thread"]])
                self.assertEqual(snap.string(5), "a\0b")

    def test_broken_bytes_read_as_replacement_characters(self):
        for data, text in [(b"a\xffb", "a\ufffdb"), (b"\xed\xa0\xbdx", "\ufffdx"), (b"\xed\xb8\x80", "\ufffd"),
                           (b"\xe5\x90", "\ufffd\ufffd"), (b"\xf4\x90\x80\x80", "\ufffd")]:
            with self.subTest(data):
                self.assertEqual(cs.decode_text(data), text)


class IncompleteFileTest(unittest.TestCase):
    """A file that follows the format as far as it goes but ends too early
    (still being written, or cut short) is told apart from a damaged one,
    wherever it ends."""

    def records(self):
        desc = "Class Loading\n1\nuptime_ns\n1\n"
        records = [header(), b"5" + i32(32) + string(desc)]
        return records + [table(t, [(0, i32(1) + i32(0) + i64(5))] if t == 10 else []) for t in cs.REQUIRED_TABLES] \
            + [table(32, [(0, i32(1) + i64(5))])]

    def test_cut_at_every_record_boundary(self):
        records = self.records()
        whole = b"".join(records)
        self.assertEqual(sorted(cs.parse_snapshot(whole).tables), cs.REQUIRED_TABLES + [32])
        for k in range(1, len(records)):
            with self.subTest(records_kept=k):
                with self.assertRaisesRegex(cs.IncompleteError,
                                            "^incomplete: the file ends between two records, with tables? .* "
                                            "still to come; it may still be being written$"):
                    cs.parse_snapshot(b"".join(records[:k]))

    def test_cut_inside_every_record(self):
        records = self.records()
        whole = b"".join(records)
        boundaries = set(itertools.accumulate(len(r) for r in records))
        for end in range(1, len(whole)):
            if end in boundaries:
                continue
            with self.subTest(end=end):
                with self.assertRaises(cs.IncompleteError) as caught:
                    cs.parse_snapshot(whole[:end])
                self.assertTrue(str(caught.exception).startswith(cs.INCOMPLETE), caught.exception)

    def test_a_whole_file_with_a_length_past_its_end_is_damaged(self):
        """The format records no length of its own: a record whose length
        runs past the end of the file is damage when records after it read
        whole to the end, the last table last; a cut, when nothing does."""
        records = self.records()
        records[2] = table(0, [(1, i32(1) + string("abc")), (2, i32(1) + string("defgh"))])
        starts = list(itertools.accumulate([0] + [len(r) for r in records]))

        def damaged(k, at):
            """The file with 4 bytes at offset at of record k saying a length
            of 2 GB."""
            data = bytearray(b"".join(records))
            data[starts[k] + at:starts[k] + at + 4] = i32(0x7fff0000)
            return bytes(data)

        last = len(records) - 1
        # (what, the record, where its length is, the record at fault)
        cases = [("table %d's row count" % t, 2 + n, 5, "table %d" % t) for n, t in enumerate(cs.REQUIRED_TABLES)]
        cases += [("a text length in table 0", 2, 17, "table 0")]
        for what, k, at, record in cases:
            with self.subTest(what):
                data = damaged(k, at)
                tail = "%d to 32" % cs.REQUIRED_TABLES[k - 1] if k + 1 < last else "32"
                with self.assertRaisesRegex(cs.FormatError, r"^damaged: %s \(from offset %d\) runs past the end of "
                                            r"the file \(at offset \d+ it needs \d+ bytes, the file holds \d+ "
                                            r"more\), yet the file is whole: from offset %d on it reads as tables "
                                            r"%s up to its end$" % (record, starts[k], starts[k + 1], tail)) as caught:
                    cs.parse_snapshot(data)
                self.assertNotIsInstance(caught.exception, cs.IncompleteError)
                # The same file cut short anywhere after the damage, its
                # last table missing: nothing tells it from a cut.
                for end in (starts[-1] - 1, starts[-2], starts[k + 1] + 3):
                    with self.assertRaises(cs.IncompleteError):
                        cs.parse_snapshot(data[:end])
        # What cannot be told from a cut: the last record's length has
        # nothing after it to judge by, and a user table whose description
        # is lost cannot be read past.
        for what, k, at in [("the last table's row count", last, 5), ("the description's text length", 1, 5)]:
            with self.subTest(what):
                with self.assertRaisesRegex(cs.IncompleteError, "^" + cs.INCOMPLETE):
                    cs.parse_snapshot(damaged(k, at))

    def test_a_negative_row_id_is_damage(self):
        """Row ids are table indexes: a negative one is a damaged row, in a
        table of fixed rows, of texts or a user table."""
        desc = "Class Loading\n1\nuptime_ns\n1\n"
        head = header() + b"5" + i32(32) + string(desc)
        default = {t: table(t, []) for t in cs.REQUIRED_TABLES}
        default[32] = table(32, [(0, i32(1) + i64(5))])
        # (table, its record, the bad id, its offset from the rows' start)
        cases = [(10, table(10, [(0, i32(1) + i32(0) + i64(5)), (-1, i32(1) + i32(0) + i64(5))]), -1, 20),
                 (0, table(0, [(1, i32(1) + string("a")), (-16777216, i32(1) + string("b"))]), -16777216, 13),
                 (32, table(32, [(-2, i32(1) + i64(5))]), -2, 0)]
        for tid, record, bad, where in cases:
            with self.subTest(table=tid):
                ids = cs.REQUIRED_TABLES + [32]
                before = head + b"".join(default[t] for t in ids[:ids.index(tid)])
                data = before + record + b"".join(default[t] for t in ids[ids.index(tid) + 1:])
                with self.assertRaisesRegex(cs.FormatError, "^damaged: table %d: row id %d at offset %d$"
                                            % (tid, bad, len(before) + 9 + where)):
                    cs.parse_snapshot(data)

    def test_storage_arrays_announced_by_the_object_counts(self):
        counts = b"\x19" + i32(1) + i32(0) + i32(0)
        arrays = b"," + i32(2) + i32(0) + i32(1) + i32(9) + i32(-1) + i32(-1) + i32(-1) + i32(-1)
        body = header() + counts + b"".join(table(t, []) for t in cs.REQUIRED_TABLES)
        self.assertEqual(cs.parse_snapshot(body + arrays).storage_arrays, [{0: [9]}, {}])
        with self.assertRaisesRegex(cs.IncompleteError, "ends before the object-storage arrays"):
            cs.parse_snapshot(body)
        with self.assertRaisesRegex(cs.IncompleteError, "^" + cs.INCOMPLETE):
            cs.parse_snapshot(body + arrays[:-8])

    def test_a_memory_snapshot_whose_heap_records_are_not_written_yet(self):
        # The writer puts the object count in when the heap dump is done, and
        # until then keeps other bytes in the room of the heap records (the
        # primitive values on their way; zeros before): a copy made
        # meanwhile, or the file read while written, holds those.
        whole = HeapDumpTest().build_bytes()
        counts = len(header(flags=0x201))           # the object-count record: code, objects, strings, allocations
        start = counts + 13
        data_start = whole.index(b"'", start)       # the primitive-data record
        placeholder = b"\x19" + i32(0) + i32(0) + i32(0)
        for name, room in [("zeros", b"\0" * (data_start - start)), ("other bytes", b"\x8c\x76" * 40)]:
            for end in (len(whole), start + len(room)):
                with self.subTest(room=name, end=end):
                    data = whole[:counts] + placeholder + room + whole[data_start:]
                    with self.assertRaisesRegex(cs.IncompleteError, "^incomplete: the heap dump's object count is "
                                                "still 0, as the writer leaves it until the dump is done; it may "
                                                "still be being written \\(at offset %d: " % start):
                        cs.parse_snapshot(data[:end])
                    # With its count in place the same bytes are a damaged dump.
                    with self.assertRaisesRegex(cs.FormatError, "^damaged: heap dump: ") as caught:
                        cs.parse_snapshot(whole[:start] + room + whole[data_start:])
                    self.assertNotIsInstance(caught.exception, cs.IncompleteError)

    def test_cli_says_incomplete_and_names_the_agents_temporary_file(self):
        with tempfile.TemporaryDirectory() as work:
            cases = [("App-cpu.snapshot", False), ("App-cpu.snapshot.a1B2c3.incomplete", True)]
            for name, temporary in cases:
                with self.subTest(name):
                    path = os.path.join(work, name)
                    with open(path, "wb") as f:
                        f.write(b"".join(self.records())[:-3])
                    err = io.StringIO()
                    with redirect_stdout(io.StringIO()), redirect_stderr(err):
                        self.assertEqual(cvpsnap.main([path]), 1)
                    lines = err.getvalue().splitlines()
                    self.assertTrue(lines[0].startswith("cvpsnap: %s: %s" % (path, cs.INCOMPLETE)), lines)
                    self.assertEqual(len(lines), 2 if temporary else 1, lines)
                    if temporary:
                        self.assertIn("the agent's file of a snapshot being written", lines[1])


class DirectoryTest(unittest.TestCase):
    """A directory named to the reader stands for the snapshots in it."""

    def run_reader(self, path):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            status = cvpsnap.main([path])
        return status, out.getvalue(), err.getvalue()

    def test_the_newest_snapshot_is_read_and_named(self):
        with tempfile.TemporaryDirectory() as work:
            old, new = os.path.join(work, "a.snapshot"), os.path.join(work, "b.snapshot")
            with open(old, "wb") as f:
                f.write(b"not a snapshot")
            with open(new, "wb") as f:
                f.write(header() + demo_tables())
            os.utime(old, (1, 1))
            # Of files named, as of a directory's.
            buf = io.StringIO()
            with redirect_stdout(buf):
                self.assertEqual(cvpsnap.main([new, old]), 0)
            self.assertIn("(the newest of the files named: %s)" % new, buf.getvalue())
            # Neither a file of another kind nor one being written is taken.
            for other in ("notes.txt", "c.snapshot.x1y2z3.incomplete"):
                with open(os.path.join(work, other), "wb") as f:
                    f.write(b"newer, but no snapshot")
            os.mkdir(os.path.join(work, "d.snapshot"))
            status, out, err = self.run_reader(work)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out.splitlines()[0], "(the newest snapshot in %s: %s)" % (work, new))
            self.assertIn("Demo.hot()V", out)

    def test_a_directory_without_a_snapshot_says_so(self):
        with tempfile.TemporaryDirectory() as work:
            status, out, err = self.run_reader(work)
            self.assertEqual((status, out), (1, ""))
            self.assertEqual(err, "cvpsnap: %s: no snapshot in this directory (no *.snapshot file)\n" % work)
            with open(os.path.join(work, "App-cpu.snapshot.q9W8e7.incomplete"), "wb") as f:
                f.write(header())
            status, out, err = self.run_reader(work)
            self.assertEqual(status, 1)
            self.assertEqual(err, "cvpsnap: %s: no snapshot in this directory (no *.snapshot file); 1 being "
                                  "written, or left by a writer that was killed: App-cpu.snapshot.q9W8e7.incomplete\n"
                             % work)

    def test_what_cannot_be_read_is_refused_with_the_reason(self):
        """Each refusal ends the reader at once with one line, or with the
        usage line for an argument it does not take."""
        with tempfile.TemporaryDirectory() as work:
            missing = os.path.join(work, "none.snapshot")
            fifo = os.path.join(work, "pipe.snapshot")
            os.mkfifo(fifo)  # no writer ever comes: an open would wait for ever
            snapshot = os.path.join(work, "a.snapshot")
            with open(snapshot, "wb") as f:
                f.write(header() + demo_tables())
            # (what, arguments, status, the start of standard error)
            cases = [
                ("a missing path", [missing], 1, "cvpsnap: %s: No such file or directory\n" % missing),
                ("a FIFO", [fifo], 1, "cvpsnap: %s: not a regular file (a FIFO)\n" % fifo),
                ("a device", ["/dev/null"], 1, "cvpsnap: /dev/null: not a regular file (a device)\n"),
                ("a negative count", ["--largest", "-1", snapshot], 2, "usage: "),
                ("a negative count of lines", ["--top", "-3", snapshot], 2, "usage: "),
            ]
            reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cvpsnap.py")
            for what, argv, status, err in cases:
                with self.subTest(what):
                    # A process of its own: a reader that waits is ended.
                    proc = subprocess.run([sys.executable, reader] + argv, capture_output=True, text=True,
                                          timeout=60)
                    code, out, got = proc.returncode, proc.stdout, proc.stderr
                    self.assertEqual((code, out), (status, ""))
                    self.assertTrue(got.startswith(err), got)
                    if status == 2:
                        self.assertIn("error: argument %s: " % argv[0], got)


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



class HeapDumpTest(unittest.TestCase):
    """A memory snapshot built byte by byte: class P (int a, long b; static
    boolean flag), its subclass C (int a shadowing P's, ref next; static
    ref INSTANCE), two C instances in a cycle, a char[] and an empty int[]."""

    # Indexes: 1 C#1, 2 C#2, 3 char[], 4 int[], 5 class P, 6 class C, 7 class char[], 8 class int[].
    RECORDS = ["inst1", "inst2", "alloc2", "chars", "ints", "P", "C", "arrays", "root", "static", "fields"]
    PIECES = [1, 2, 5, 3]

    def build(self, records=RECORDS, pieces=PIECES, gap_before=None, heap="full"):
        return cs.parse_snapshot(self.build_bytes(records, pieces, gap_before), heap=heap)

    def build_bytes(self, records=RECORDS, pieces=PIECES, gap_before=None):
        names = ["P", "C", "a", "b", "flag", "next", "INSTANCE", "char[]", "int[]", "java.lang.Object", "x",
                 "main", "App", "make", "build", "()V"]
        sid = {s: k + 1 for k, s in enumerate(names)}
        strings = table(0, [(sid[s], i32(1) + string(s)) for s in names])
        # C#2 was allocated by thread #5 "main" in frame 9: App.make <- App.build <- App.main.
        strings += table(1, [(1, i32(1) + i32(sid["main"]) + i32(0) + i32(1) + i32(5) + i64(55))])
        strings += table(2, [(k + 1, i32(1) + i32(sid[n]) + i32(sid["()V"]) + i32(sid["App"]) + i32(0))
                             for k, n in enumerate(["main", "build", "make"])])
        strings += table(8, [(7, i32(1) + i32(0) + i32(1) + i32(8) + i32(-1)),
                             (8, i32(1) + i32(7) + i32(2) + i32(9) + i32(-1)),
                             (9, i32(1) + i32(8) + i32(3) + i32(-1) + i32(-1))])
        strings += other_tables({0, 1, 2, 8})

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
        return head + body + prim + strings

    def test_a_file_in_order_has_no_problems(self):
        self.assertEqual(self.build().heap.problems, [])
        self.assertEqual(self.build(heap="summary").heap.problems, [])

    def test_the_summary_counts_as_the_whole_dump(self):
        whole, summary = self.build().heap, self.build(heap="summary").heap
        self.assertEqual(summary.histogram(), whole.histogram())
        self.assertEqual((summary.object_count, summary.root_count, summary.reference_count, len(summary.classes)),
                         (len(whole.objects), whole.root_count, whole.reference_count, len(whole.classes)))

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
                self.assertEqual(sorted(self.build(heap="summary", **args).heap.problems), sorted(problems))

    def test_a_field_type_that_is_no_type_is_damage(self):
        # P's static "flag" (string 5) of type Z, its type byte made 0xFF.
        good = self.build_bytes()
        field = struct.pack("<i", 5) + b"Z"
        self.assertEqual(good.count(field), 1)
        at = good.index(field) + 4
        for heap in ("full", "summary"):
            with self.subTest(heap):
                with self.assertRaisesRegex(cs.FormatError, "damaged: heap dump: class 5: a field of type "
                                                            "'\xff' at offset %d" % at) as caught:
                    cs.parse_snapshot(good[:at] + b"\xff" + good[at + 1:], heap=heap)
                self.assertNotIsInstance(caught.exception, cs.IncompleteError)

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

    def test_reachable_objects_and_the_largest(self):
        # Root: C#2; references: C.INSTANCE -> C#1, C#1 <-> C#2. The char[]
        # and the int[] are in the dump but no root reaches them.
        whole = self.build().heap
        summary = self.build(heap="summary").heap
        self.assertIsNone(summary.reachable_histogram(), "not marked unless asked")
        marked = cs.parse_snapshot(self.build_bytes(), heap="summary", reachable=True, largest=3).heap
        for heap in (whole, marked):
            with self.subTest(heap=type(heap).__name__):
                reachable = heap.reachable_histogram()
                self.assertEqual(reachable["C"], [2, 64])
                self.assertEqual(reachable["java.lang.Class"][0], 4)
                self.assertNotIn("char[]", reachable)
                self.assertNotIn("int[]", reachable)
                self.assertEqual(heap.largest(3), [(32, 1, "C", True), (32, 2, "C", True), (22, 3, "char[]", False)])
        lines = cvpsnap.format_histogram(marked, 5)
        self.assertIn("also", lines[0])
        self.assertEqual(lines[-1].split(), ["8", "2,128", "6", "2,090", "(all", "classes)"])
        self.assertEqual(cvpsnap.format_largest(marked, 3)[2].split(), ["1", "32", "yes", "C"])
        self.assertEqual(cvpsnap.format_largest(marked, 3)[4].split(), ["3", "22", "no", "char[]"])

    def test_cli_prints_histogram_and_object(self):
        snap = self.build()
        heap = snap.heap
        lines = cvpsnap.format_object(snap, heap, 1)
        self.assertIn("  next = #2 C", lines)
        self.assertIn("  static field INSTANCE of class C", lines)
        # Where an object was allocated reads as the call tree names it.
        self.assertIn("  allocated by thread #5 main in App.make()V <- App.build <- App.main",
                      cvpsnap.format_object(snap, heap, 2))
        rows = cvpsnap.format_histogram(heap, 5)[3:-1]
        self.assertEqual([r.split()[-1] for r in rows], ["java.lang.Class", "C", "char[]", "int[]"])


def view_tables(properties=()):
    """A snapshot of two threads of com.example.App and a folded pseudo
    thread, with a row of every table the views show, and the properties
    given ((name, value) pairs) besides the monitor duration's.

    Frames (method): 1 main <- root; 2 work <- 1; 3 ArrayList.add <- 2;
    4 helper <- 3 (the application's code below a library frame); 5 work <- 4;
    6 run <- root; 7 Object.wait <- 6; 8 ArrayList.add <- root (no frame of the
    application on its stack)."""
    strings = ["main", "worker", "<Oldest dead threads>", "com.example.App", "java.util.ArrayList",
               "java.lang.Object", "work", "helper", "run", "add", "wait", "()V",
               "com.example.Lock", "java.io.IOException", "java.lang.IllegalStateException", "SELECT 1", "/app",
               "cvp.monitor.profiling.duration.ns.low", "cvp.monitor.profiling.duration.ns.high"]
    strings += [name for name, _ in properties]
    sid = {t: k + 1 for k, t in enumerate(strings)}
    ms = 1000000
    out = table(0, [(sid[t], i32(1) + string(t)) for t in strings])
    out += table(1, [(1, i32(1) + i32(sid["main"]) + i32(0) + i32(1) + i32(1) + i64(11)),
                     (2, i32(1) + i32(sid["worker"]) + i32(0) + i32(2) + i32(2) + i64(12)),
                     (3, i32(1) + i32(sid["<Oldest dead threads>"]) + i32(0) + i32(3) + i32(3) + i64(0))])
    methods = [("main", "com.example.App"), ("work", "com.example.App"), ("add", "java.util.ArrayList"),
               ("helper", "com.example.App"), ("run", "com.example.App"), ("wait", "java.lang.Object")]
    out += table(2, [(k + 1, i32(1) + i32(sid[n]) + i32(sid["()V"]) + i32(sid[c]) + i32(0))
                     for k, (n, c) in enumerate(methods)])
    frames = [(1, 0, 1), (2, 1, 2), (3, 2, 3), (4, 3, 4), (5, 4, 2), (6, 0, 5), (7, 6, 6), (8, 0, 3)]
    out += table(8, [(f, i32(1) + i32(p) + i32(m) + i32(-1) + i32(-1)) for f, p, m in frames])
    # (TFI, thread index, frame, inclusive ms, invocations)
    cpu = [(0, 1, 1, 1000, 1), (1, 1, 2, 900, 2), (2, 1, 3, 500, 10), (3, 1, 4, 300, 10), (4, 1, 5, 100, 10),
           (5, 2, 6, 200, 1), (6, 2, 7, 0, 0), (7, 2, 8, 50, 1)]
    out += table(3, [(t, i32(1) + i32(ix) + i32(f)) for t, ix, f, _, _ in cpu])
    out += table(6, [(t, i32(1) + i64(m * ms) + i64(c)) for t, _, _, m, c in cpu])
    out += table(11, [(2, i32(1) + i64(5) + i64(5000)), (3, i32(1) + i64(1) + i64(100)),
                      (7, i32(1) + i64(7) + i64(700)), (1, i32(1) + i64(2) + i64(2000)),
                      (0, i32(-4) + i64(99) + i64(99999))])
    # (trn, frame, owner, class, ms, count): a block, a wait, a folded row, a block in progress.
    monitors = [(1, 2, 2, "com.example.Lock", 1500, 1), (2, 7, 2, "com.example.Lock", 800, 2),
                (3, 7, 9, "com.example.Lock", 50, 1), (1, 2, 2, "java.lang.Object", 0, 0)]
    out += table(5, [(k + 1, i32(1) + i32(t) + i32(f) + i32(o) + i32(sid[c]) + i64(m * ms) + i64(n))
                     for k, (t, f, o, c, m, n) in enumerate(monitors)])
    out += table(14, [(0, i32(1) + i32(sid["cvp.monitor.profiling.duration.ns.low"]) + i32(2000000000)),
                      (1, i32(1) + i32(sid["cvp.monitor.profiling.duration.ns.high"]) + i32(0))] +
                 [(k + 2, i32(1) + i32(sid[name]) + i32(value)) for k, (name, value) in enumerate(properties)])
    exceptions = [(1, 4, 2, "java.io.IOException", 3), (2, 4, 2, "java.io.IOException", 2),
                  (1, 5, 0, "java.lang.IllegalStateException", 1)]
    out += table(17, [(k + 1, i32(1) + i32(t) + i32(a) + i32(b) + i32(sid[c]) + i64(n))
                      for k, (t, a, b, c, n) in enumerate(exceptions)])
    j2ee = [(1, 2, "SELECT 1", 1, 30, 3), (2, 6, "SELECT 1", 1, 20, 2), (1, 4, "/app", 4, 100, 1)]
    out += table(4, [(k, i32(1) + i32(t) + i32(f) + i32(sid[x]) + i32(ty) + i64(m * ms) + i64(n))
                     for k, (t, f, x, ty, m, n) in enumerate(j2ee)])
    return header(flags=0x208) + out + other_tables({0, 1, 2, 3, 4, 5, 6, 8, 11, 14, 17})


class ViewsTest(unittest.TestCase):
    """The reader's views of every table, with and without --filter."""

    def setUp(self):
        self.snap = cs.parse_snapshot(view_tables())
        self.cpu = self.snap.cpu_times()

    def frames(self, *prefixes):
        return cvpviews.Frames(self.snap, prefixes)

    def rows(self, lines):
        """The rows of a view: its lines after the two of its heading."""
        return [l.split() for l in lines[2:]]

    def test_methods_by_self_time(self):
        cases = [
            # No filter: a method's frames summed (work twice, add twice);
            # ties by invocations.
            ((), [("500", "12", "com.example.App.work()V"), ("250", "11", "java.util.ArrayList.add()V"),
                  ("200", "10", "com.example.App.helper()V"), ("200", "1", "com.example.App.run()V"),
                  ("100", "1", "com.example.App.main()V")], []),
            # The filter: add's 200 ms below work booked at work, its count
            # not; the wait at run; the add with no application frame left
            # out, and said so.
            (("com.example.",), [("700", "12", "com.example.App.work()V"),
                                 ("200", "10", "com.example.App.helper()V"), ("200", "1", "com.example.App.run()V"),
                                 ("100", "1", "com.example.App.main()V")],
             ["  not shown: 50 ms (4.0%) on stacks with no frame of com.example."]),
        ]
        for prefixes, expected, hidden in cases:
            with self.subTest(prefixes=prefixes):
                lines = cvpviews.format_methods(self.snap, self.frames(*prefixes), self.cpu, 20)
                self.assertIn("total 1,250 ms", lines[0])
                self.assertEqual([(r[0], r[3], r[4]) for r in self.rows(lines[:len(lines) - len(hidden)])], expected)
                self.assertEqual(lines[len(lines) - len(hidden):], hidden)

    def test_the_filtered_call_tree_hangs_kept_frames_below_kept_callers(self):
        times, counts, _ = self.cpu
        tree = cvpviews.filtered_call_tree(self.frames("com.example."), times, counts, None, None)
        self.assertEqual([(d, n, t // 1000000, c) for d, n, t, c in tree],
                         [(0, "com.example.App.main()V", 1000, 1), (1, "com.example.App.work()V", 900, 2),
                          (2, "com.example.App.helper()V", 300, 10), (3, "com.example.App.work()V", 100, 10),
                          (0, "com.example.App.run()V", 200, 1)])
        cut = cvpviews.filtered_call_tree(self.frames("com.example."), times, counts, 250 * 1000000, 2)
        self.assertEqual([n for _, n, _, _ in cut], ["com.example.App.main()V", "com.example.App.work()V"])

    def test_monitors_blocked_waiting_and_ended_apart(self):
        rows = cvpviews.monitor_rows(self.snap, self.frames())
        self.assertEqual(sorted((kind, trn, owner, ms // 1000000) for kind, trn, owner, _, _, ms, _ in rows),
                         [("blocked", 1, 2, 1500), ("ended", 3, 9, 50), ("waiting", 2, 2, 800)])
        text = "\n".join(cvpviews.format_monitors(self.snap, self.frames(), 20))
        self.assertIn("Monitors (recording ran 2,000 ms):", text)
        self.assertRegex(text, r"Blocked:.*\n.*\n +1,500 ms +1  com\.example\.Lock  thread #1 main, owner #2 worker\n"
                               r" +in com\.example\.App\.work <- com\.example\.App\.main\n")
        self.assertRegex(text, r"Waiting:.*\n.*\n +800 ms +2  com\.example\.Lock  thread #2 worker\n"
                               r" +in java\.lang\.Object\.wait <- com\.example\.App\.run\n")
        self.assertRegex(text, r"Ended threads.*\n.*\n +50 ms +1  com\.example\.Lock  thread #3 <Oldest dead threads>, "
                               r"owner #9 \(ended\)")
        self.assertNotIn("java.lang.Object  thread", text, "a block in progress (no count) is left out")

    def test_exceptions_summed_over_threads(self):
        text = "\n".join(cvpviews.format_exceptions(self.snap, self.frames(), 20))
        self.assertIn("Exceptions (6 thrown", text)
        self.assertRegex(text, r" +5  java\.io\.IOException\n +thrown in com\.example\.App\.helper <- "
                               r"java\.util\.ArrayList\.add <- com\.example\.App\.work <- \.\.\.\n +caught in com\.example\.App\.work "
                               r"<- com\.example\.App\.main\n +thread #1 main, #2 worker")
        self.assertRegex(text, r" +1  java\.lang\.IllegalStateException\n +thrown in com\.example\.App\.work.*\n"
                               r" +not caught")

    def test_j2ee_calls_by_text(self):
        lines = cvpviews.format_j2ee(self.snap, self.frames(), 20)
        self.assertEqual([l.split() for l in lines[2:]],
                         [["100", "ms", "1", "servlet", "/app"],
                          ["in", "com.example.App.helper", "<-", "java.util.ArrayList.add", "<-", "com.example.App.work",
                           "<-", "com.example.App.main"],
                          ["50", "ms", "5", "JDBC", "SELECT", "1"],
                          ["in", "com.example.App.work", "<-", "com.example.App.main"]])

    def test_cli_shows_every_view_and_limits_them(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "cvpsnap_views_%d.snapshot" % os.getpid())
        with open(path, "wb") as f:
            f.write(view_tables())
        try:
            buf = io.StringIO()
            with redirect_stdout(buf):
                self.assertEqual(cvpsnap.main(["--top", "1", "--filter", "com.example.", path]), 0)
            text = buf.getvalue()
        finally:
            os.remove(path)
        for heading in ("Call tree (CPU time, all threads; total 1250 ms; frames of com.example. only):",
                        "Methods by self time", "Allocations by frame", "Monitors", "Exceptions", "J2EE calls",
                        "Threads:"):
            self.assertIn(heading, text)
        self.assertIn("... 3 more methods (--top shows more)", text)
        self.assertNotIn("ArrayList.add()V", text.split("Threads:")[0].split("Allocations")[0])


def allocation_settings(each, limit, mixed=0):
    return [(cvpallocations.EACH, each), (cvpallocations.LIMIT, limit), (cvpallocations.MIXED, mixed)]


class AllocationViewsTest(unittest.TestCase):
    """The allocations by method and by frame, with the figures the
    recording's settings allow. The rows of view_tables (thread, frame:
    objects, bytes): main at ArrayList.add below work 5, 5,000 (1,000 bytes
    each on average); main at helper 1, 100; worker at ArrayList.add with no
    application frame 7, 700; main at work 2, 2,000; and a deleted row."""

    def views(self, properties, *prefixes, top=20):
        snap = cs.parse_snapshot(view_tables(properties))
        return cvpallocations.format_allocations(snap, cvpviews.Frames(snap, prefixes), top)

    @staticmethod
    def rows(lines, title):
        """(objects, bytes, method or frame) of a view's rows."""
        view = lines[next(k for k, l in enumerate(lines) if l.startswith(title)):]
        view = view[:view.index("")] if "" in view else view
        return [(l.split()[0], l.split()[1], " ".join(l.split()[3:])) for l in view[2:] if "%" in l]

    def test_figures_follow_the_settings(self):
        add, work, helper = "java.util.ArrayList.add()V", "com.example.App.work()V", "com.example.App.helper()V"
        recorded = [("12", "5,700", add), ("2", "2,000", work), ("1", "100", helper)]
        cases = [
            # A snapshot that does not name them: the objects recorded.
            ((), recorded, "its settings are not in the snapshot"),
            (allocation_settings(1, -1), recorded, "every object (alloceach=1); the figures are exact."),
            (allocation_settings(0, 1000), recorded, "objects of 1,000 bytes or more, each one (allocsizelimit=1000)"),
            # One in 10: every row counted 10 times.
            (allocation_settings(10, -1), [("~120", "~57,000", add), ("~20", "~20,000", work),
                                           ("~10", "~1,000", helper)], "one object in 10 (alloceach=10)"),
            # With a limit of 1,000 bytes: the rows whose objects average
            # 1,000 bytes or more (add below work, work) as recorded, the
            # others 10 times; add sums both kinds and is an estimate.
            (allocation_settings(10, 1000), [("~75", "~12,000", add), ("2", "2,000", work),
                                             ("~10", "~1,000", helper)],
             "objects below 1,000 bytes one in 10, larger ones each one (alloceach=10,allocsizelimit=1000)."),
            # Recorded with different settings: not scaled, and said so.
            (allocation_settings(10, 1000, mixed=1), recorded,
             "the settings changed during the run (the last: alloceach=10,allocsizelimit=1000)"),
        ]
        for properties, expected, note in cases:
            with self.subTest(properties=properties):
                lines = self.views(properties)
                self.assertIn(note, " ".join(" ".join(lines[:lines.index("")]).split()))
                self.assertEqual(self.rows(lines, "Allocations by method"), expected)
                self.assertEqual(lines.count(""), 2, "the note, then the two views")

    def test_totals_keep_the_exact_part_apart(self):
        lines = self.views(allocation_settings(10, 1000))
        self.assertIn("~87 objects, ~15,000 bytes; exact: 7 objects, 7,000 bytes):",
                      next(l for l in lines if l.startswith("Allocations by method")))
        self.assertIn("15 objects, 7,800 bytes):", next(l for l in self.views(()) if l.startswith("Allocations by")),
                      "the deleted row is left out")

    def test_by_frame_keeps_the_call_paths(self):
        lines = self.views(allocation_settings(10, 1000))
        self.assertEqual(self.rows(lines, "Allocations by frame"),
                         [("~70", "~7,000", "java.util.ArrayList.add()V"), ("5", "5,000", "java.util.ArrayList.add()V"),
                          ("2", "2,000", "com.example.App.work()V"), ("~10", "~1,000", "com.example.App.helper()V")])
        view = lines[next(k for k, l in enumerate(lines) if l.startswith("Allocations by frame")):]
        self.assertEqual(view[4].strip(), "<- com.example.App.work <- com.example.App.main")

    def test_filter_books_rows_at_the_nearest_kept_caller(self):
        lines = self.views((), "com.example.")
        self.assertEqual(self.rows(lines, "Allocations by method"),
                         [("7", "7,000", "com.example.App.work()V"),
                          ("7", "700", "(no frame of com.example. on the stack)"),
                          ("1", "100", "com.example.App.helper()V")])
        view = lines[next(k for k, l in enumerate(lines) if l.startswith("Allocations by frame")):]
        self.assertIn("<- com.example.App.work <- com.example.App.main", view[6],
                      "the path of helper shows kept frames only")

    def test_top_cuts_both_views(self):
        lines = self.views((), top=1)
        self.assertIn("  ... 2 more methods (--top shows more)", lines)
        self.assertIn("  ... 3 more frames (--top shows more)", lines)

    def test_no_rows_no_view(self):
        snap = cs.parse_snapshot(header() + other_tables(set()))
        self.assertEqual(cvpallocations.format_allocations(snap, cvpviews.Frames(snap), 20), [])


def cpu_snapshot(threads, frames, cpu):
    """A snapshot of threads and their CPU on call-tree frames.

    threads: (trn, name, group, indexForTFI, nativeId); frames: (frame id,
    parent, class, method name), a class "" for a pseudo frame; cpu:
    (indexForTFI, frame, inclusive ms, invocations)."""
    strings = ["()V"]
    for t in threads:
        strings += [t[1], t[2]]
    for f in frames:
        strings += [f[2], f[3]]
    strings = list(dict.fromkeys(strings))
    sid = {t: k + 1 for k, t in enumerate(strings)}
    methods = list(dict.fromkeys((c, n) for _, _, c, n in frames))
    method_id = {m: k + 1 for k, m in enumerate(methods)}
    out = table(0, [(sid[t], i32(1) + string(t)) for t in strings])
    out += table(1, [(k + 1, i32(1) + i32(sid[name]) + i32(sid[group]) + i32(tfi) + i32(trn) + i64(native))
                     for k, (trn, name, group, tfi, native) in enumerate(threads)])
    out += table(2, [(method_id[m], i32(1) + i32(sid[m[1]]) + i32(sid["()V"]) + i32(sid[m[0]]) + i32(0))
                     for m in methods])
    out += table(8, [(f, i32(1) + i32(p) + i32(method_id[(c, n)]) + i32(-1) + i32(-1)) for f, p, c, n in frames])
    out += table(3, [(k, i32(1) + i32(tfi) + i32(f)) for k, (tfi, f, _, _) in enumerate(cpu)])
    out += table(6, [(k, i32(1) + i64(ms * 1000000) + i64(c)) for k, (_, _, ms, c) in enumerate(cpu)])
    return cs.parse_snapshot(header() + out + other_tables({0, 1, 2, 3, 6, 8}))


class HiddenCPUTest(unittest.TestCase):
    """A filter leaves out of the CPU views the CPU of stacks without a frame
    of its classes, and says how much, and how much of that is the CPU of
    threads that ended between samples."""

    # 1 App.main <- root, 2 lib.Util.parse <- 1; 3 lib.Pool.run <- root,
    # 4 App.job <- 3, 5 lib.Pool.idle <- 3; 6 the pseudo frame <- root.
    FRAMES = [(1, 0, "App", "main"), (2, 1, "lib.Util", "parse"), (3, 0, "lib.Pool", "run"), (4, 3, "App", "job"),
              (5, 3, "lib.Pool", "idle"), (6, 0, "", cvpviews.ENDED_BETWEEN_SAMPLES_FRAME)]
    # One thread: 550 ms in all, 150 of them in the pseudo frame.
    CPU = [(1, 1, 100, 0), (1, 2, 40, 0), (1, 3, 300, 0), (1, 4, 200, 0), (1, 5, 50, 0), (1, 6, 150, 0)]
    ENDED = "; 150 ms of it is " + cvpviews.ENDED_BETWEEN_SAMPLES_FRAME

    def test_the_line_in_the_call_tree_and_the_methods(self):
        snap = cpu_snapshot([(1, "main", "main", 1, 7)], self.FRAMES, self.CPU)
        cpu = snap.cpu_times()
        cases = [
            ((), None),
            # App's frames hold main (100) and job (200): the pool's own
            # 100 ms and the pseudo frame's 150 are on stacks without one.
            (("App",), "  not shown: 250 ms (45.5%) on stacks with no frame of App" + self.ENDED),
            # parse has no kept caller but counts; main's own 60 ms do not.
            (("lib.",), "  not shown: 210 ms (38.2%) on stacks with no frame of lib." + self.ENDED),
            (("App", "lib."), "  not shown: 150 ms (27.3%) on stacks with no frame of App or lib." + self.ENDED),
            (("none.",), "  not shown: 550 ms (100.0%) on stacks with no frame of none." + self.ENDED),
        ]
        for prefixes, expected in cases:
            with self.subTest(prefixes=prefixes):
                frames = cvpviews.Frames(snap, prefixes)
                tree = cvpsnap.format_call_tree(snap, 30, 12, 1.0, cpu, frames)
                methods = cvpviews.format_methods(snap, frames, cpu, 20)
                self.assertIn("total 550 ms", tree[0])
                hidden = [l for l in tree + methods if "not shown" in l]
                self.assertEqual(hidden, [expected] * 2 if expected else [])

    def test_without_the_pseudo_frame(self):
        frames = self.FRAMES[:5]
        snap = cpu_snapshot([(1, "main", "main", 1, 7)], frames, self.CPU[:5])
        lines = cvpviews.format_methods(snap, cvpviews.Frames(snap, ["App"]), snap.cpu_times(), 20)
        self.assertEqual(lines[-2:], ["  not shown: 100 ms (25.0%) on stacks with no frame of App",
                                      "  (no invocation counts: they are recorded under tracing, not sampling)"])


class ThreadListTest(unittest.TestCase):
    """The thread list: every thread with CPU time; the ended threads whose
    rows the agent folded into its pseudo thread counted apart, never as
    threads without CPU time; a virtual thread's row says where its CPU
    comes from."""

    OLDEST = (1, cvpviews.OLDEST_DEAD_THREADS, "", 1, 0)
    VM_START = (2, cvpviews.VM_START_THREAD, "", 2, 0)
    MAIN = (3, "main", "main", 3, 100)
    IDLE = (4, "idle", "main", 4, 101)
    # Ended platform threads whose rows were folded: no index of their own.
    FOLDED = [(10 + k, "job-%d" % k, "main", 0, 200 + k) for k in range(3)]
    VIRTUAL = (20, "", "VirtualThreads", 5, 0)
    FRAMES = [(1, 0, "App", "run"), (2, 1, "App", "job")]

    def lines(self, threads, cpu):
        return cvpsnap.format_threads(cpu_snapshot(threads, self.FRAMES, cpu))

    def test_folded_and_virtual_threads(self):
        folded_line = "  and 3 ended threads folded into <Oldest dead threads>: their CPU is in its row"
        uncounted = ", with that of ended threads not counted here (the fold removes a virtual thread's row)"
        row = r"  #%-3d %-32s %-24s CPU %7d ms"
        oldest_row = row % (1, "<Oldest dead threads>", "", 15)
        main_row = row % (3, "main", "[main]", 40)
        estimated = row % (20, "", "[VirtualThreads]", 11) + "  virtual thread: estimated from its carrier"
        measured = row % (20, "", "[VirtualThreads]", 11) + "  virtual thread: its carriers' CPU while it was mounted"
        platform = [self.OLDEST, self.VM_START, self.MAIN, self.IDLE] + self.FOLDED
        cpu = [(1, 1, 15, 0), (3, 1, 40, 0), (3, 2, 30, 0)]
        cases = [
            ("folded platform threads", platform, cpu,
             [oldest_row, main_row, folded_line, "  and 2 more threads without CPU time"]),
            ("folded, the pseudo thread without CPU", platform, cpu[1:],
             [main_row, "  and 3 ended threads folded into <Oldest dead threads>, which has no CPU time",
              "  and 3 more threads without CPU time"]),
            ("folded, no thread with CPU", platform, [],
             ["  3 ended threads folded into <Oldest dead threads>, which has no CPU time",
              "  and 4 more threads without CPU time"]),
            ("a sampled virtual thread", platform + [self.VIRTUAL], cpu + [(5, 1, 11, 0)],
             [oldest_row, main_row, estimated, cvpsnap.VIRTUAL_ESTIMATE_NOTE, folded_line + uncounted,
              "  and 2 more threads without CPU time"]),
            ("a traced virtual thread", platform + [self.VIRTUAL], cpu + [(5, 1, 11, 0), (5, 2, 6, 3)],
             [oldest_row, main_row, measured, folded_line + uncounted, "  and 2 more threads without CPU time"]),
            # CPU in the pseudo thread, no folded row left: virtual threads'.
            ("only virtual threads folded", [self.OLDEST, self.MAIN], cpu,
             [oldest_row, main_row, "  and <Oldest dead threads> holds the CPU of ended threads not counted here "
                                    "(the fold removes a virtual thread's row)"]),
            ("no thread at all", [], [], ["  (none)"]),
        ]
        for name, threads, rows, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.lines(threads, rows), ["Threads:"] + expected)


class ProgressTest(unittest.TestCase):
    def test_said_only_when_the_read_takes_long(self):
        now = [0.0]
        err = io.StringIO()
        progress = cvpsnap.Progress("f.snapshot", stream=err, after=1.0, clock=lambda: now[0])
        progress(10 << 20, 100 << 20)
        self.assertEqual(err.getvalue(), "", "nothing in the first second")
        now[0] = 1.5
        for done in (12, 25, 26, 58, 100):
            progress(done << 20, 100 << 20)
        progress.read()
        self.assertEqual(err.getvalue().splitlines(),
                         ["cvpsnap: reading f.snapshot (100 MB) ...", "cvpsnap: 10% read", "cvpsnap: 20% read",
                          "cvpsnap: 50% read", "cvpsnap: read; making the views ..."])



class LargeFileTest(unittest.TestCase):
    """The command-line reader on a program that ran a million threads, a
    thousand of them with CPU time (a 52 MB file): the others are one line,
    and time and memory follow the file's size. Before, each thread's line
    summed the whole CPU table again (99,188 threads took 135 s) and every row
    was a dict (a 1.9 GB file needed more than 24 GB)."""

    THREADS, BUSY = 1000000, 1000
    # Measured on an 8-CPU machine at load 6 to 13: 1.4 to 3 s of CPU and a
    # peak of 1.6 times the file's size above the interpreter's own (14 MB).
    # The bounds leave a factor of ten and of two: a reader whose time or
    # memory grows faster than the file's size passes neither (CPU time, not
    # wall time: other tests running beside this one do not add to it).
    CPU_SECONDS = 30
    MEMORY_PER_FILE_BYTE = 3.2
    INTERPRETER_BYTES = 40 << 20

    def test_a_million_threads(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "threads.snapshot")
            # Made by another process: the reader's peak memory, as the
            # kernel counts it, starts from the size of the process it was
            # started from.
            subprocess.run([sys.executable, synthetic_snapshot.__file__, path, "--frames", "3000", "--threads",
                            str(self.THREADS), "--busy-threads", str(self.BUSY), "--methods", "100"],
                           check=True, stdout=subprocess.DEVNULL)
            size = os.path.getsize(path)
            with open(os.path.join(work, "out.txt"), "w+") as out:
                proc = subprocess.Popen([sys.executable, cvpsnap.__file__, "--min-percent", "0.05", path], stdout=out,
                                        stderr=subprocess.STDOUT)
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                lines = out.read().splitlines()
        self.assertEqual(proc.returncode, 0, lines[-20:])
        threads = lines[lines.index("Threads:") + 1:]
        self.assertEqual([l.split()[:2] for l in threads[:-1]],
                         [["#%d" % n, "t%07d" % n] for n in range(1, self.BUSY + 1)])
        self.assertEqual(threads[-1], "  and 999,000 more threads without CPU time")
        start = next(k for k, l in enumerate(lines) if l.startswith("Call tree"))
        tree = lines[start + 1:lines.index("", start)]
        self.assertEqual(len([l for l in tree if "% " in l and "()V" in l]), 30, tree)
        cpu = usage.ru_utime + usage.ru_stime
        peak = usage.ru_maxrss * 1024
        print("\n%d-byte file: %.1f s of CPU, peak %.0f MB (%.2f times the file above the interpreter's %d MB)"
              % (size, cpu, peak / 2**20, (peak - (14 << 20)) / size, 14), file=sys.stderr)
        self.assertLess(cpu, self.CPU_SECONDS)
        self.assertLess(peak, self.INTERPRETER_BYTES + self.MEMORY_PER_FILE_BYTE * size)


if __name__ == "__main__":
    unittest.main()
