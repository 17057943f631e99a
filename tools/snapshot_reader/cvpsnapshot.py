"""Reader for cvpagent snapshot files and for the incremental table stream.

File layout (all integers little-endian):

    banner      32 bytes  "Corvane Java Profiler snapshot, "
    address     22 bytes  maker's web address
    0x3E        1 byte
    creator     int32 length + bytes ("Created by Corvane Java Profiler 9.0.8")
    db time     int64     seconds since the epoch
    number      int32     snapshot number
    n           int32     always 4
    reserved    int64     -1
    flags       int64     snapshot flags (1 heap dump, 8 invocations, 0x200 always)
    captured    int64     ms since the epoch
    session     string    int32 length (-1 = null) + bytes
  then records, each starting with one code byte:
    '5' (0x35)  user-table description: int32 id, string description
    25          object counts: int32 objects, int32 strings, int32 alloc records
    '*' (0x2A)  table: int32 id, int32 row count, rows
    44          object-storage arrays (front end only): int32 array count, then
                each array as page records (int32 first, int32 end, the ints
                of [first, end)) closed by int32 -1, int32 -1

A table row is int32 row id, int32 stamp, then the record's fields.  A user
table row is int32 row id followed by all ints of the row (stamp first).

Every snapshot holds a table record for each built-in table but 12 and for
each user table described before them; a file with object counts but no heap
dump (a front-end object storage) ends with the object-storage arrays.  A
file without them was cut short and is refused, also when it ends between
two records.

Strings: the database's strings (the string table, user-table descriptions)
are modified UTF-8: U+0000 as C0 80, a character outside the Basic
Multilingual Plane as its two UTF-16 surrogates of three bytes each.  The
header's session name is the bytes of the agent's option (UTF-8 in a UTF-8
locale) or, from the front end, modified UTF-8.  decode_text reads both.

The incremental table stream is (int32 id, table body)* closed by int32 -1,
without the '*' tags.
"""

import struct

import cvpheap

BANNER = b"Corvane Java Profiler snapshot, "
ADDRESS_LENGTH = 22
CREATOR = b"Created by Corvane Java Profiler 9.0.8"

CODE_USER_TABLE = 0x35
CODE_OBJECT_COUNTS = 25
CODE_TABLE = 0x2A
CODE_STORAGE_ARRAYS = 44

FLAG_HEAP_DUMP = 0x1
FLAG_INVOCATIONS = 0x8
FLAG_ALWAYS = 0x200

# Built-in tables: id -> (name, fields after the stamp); 'i' int32, 'q' int64,
# 's' length-prefixed string.
BUILTIN_TABLES = {
    0: ("string", [("body", "s")]),
    1: ("thread", [("nameSid", "i"), ("groupSid", "i"), ("indexForTFI", "i"),
                   ("trn", "i"), ("nativeId", "q")]),
    2: ("method", [("nameSid", "i"), ("signatureSid", "i"), ("classSid", "i"),
                   ("flags", "i")]),
    3: ("threadframe", [("indexForTFI", "i"), ("frame", "i")]),
    4: ("j2ee", [("trn", "i"), ("frame", "i"), ("textSid", "i"), ("type", "i"),
                 ("time", "q"), ("count", "q")]),
    5: ("monitor", [("trn", "i"), ("frame", "i"), ("ownerTrn", "i"),
                    ("classSid", "i"), ("time", "q"), ("count", "q")]),
    6: ("cpuprofiling", [("time", "q"), ("count", "q")]),
    7: ("instancecounts", [("classSid", "i"), ("count", "i"), ("bytes", "q")]),
    8: ("frame", [("parent", "i"), ("method", "i"), ("firstChild", "i"),
                  ("nextSibling", "i")]),
    9: ("tablegeneration", []),
    10: ("snapshot", [("textSid", "i"), ("value", "q")]),
    11: ("allocinfo", [("count", "q"), ("bytes", "q")]),
    13: ("generation", [("generation", "i"), ("descriptionSid", "i"),
                        ("uptimeMs", "q")]),
    14: ("properties", [("nameSid", "i"), ("value", "i")]),
    15: ("tele", [("c%d" % i, "i") for i in range(1, 18)]),
    16: ("threadstate", [("trn", "i"), ("frame", "i"), ("state", "i"),
                         ("cpuTimeNs", "q")]),
    17: ("exception", [("trn", "i"), ("throwFrame", "i"), ("catchFrame", "i"),
                       ("classSid", "i"), ("count", "q")]),
    18: ("tele_ext", [("keySid", "i"), ("value", "i")]),
}
TABLE_IDS = {name: tid for tid, (name, _) in BUILTIN_TABLES.items()}

COLUMN_INTS = {0: 1, 1: 2, 2: 1, 3: 1}   # INT, LONG, STRING, FOREIGN_KEY

# The built-in tables every snapshot file holds (all but the allocator, 12).
REQUIRED_TABLES = sorted(BUILTIN_TABLES)


class FormatError(Exception):
    """The bytes do not follow the snapshot format."""


class UserTable:
    """A user table as its description text declares it."""

    def __init__(self, table_id, description):
        self.id = table_id
        self.description = description
        lines = [l for l in (description or "").split("\n") if l != ""]
        if len(lines) < 2:
            raise FormatError("user table %d: bad description %r" % (table_id, description))
        self.name = lines[0]
        count = _c_int(lines[1])
        self.columns = []
        for c in range(count):
            if 3 + 2 * c >= len(lines):
                raise FormatError("user table %d: column %d missing" % (table_id, c))
            ctype = _c_int(lines[3 + 2 * c])
            if ctype not in COLUMN_INTS:
                raise FormatError("user table %d: column type %d" % (table_id, ctype))
            self.columns.append((lines[2 + 2 * c], ctype))
        self.ints_in_record = 1 + sum(COLUMN_INTS[t] for _, t in self.columns)

    def decode(self, ints):
        """Row ints (stamp first) -> dict of column name -> value."""
        row = {"stamp": ints[0]}
        pos = 1
        for name, ctype in self.columns:
            if ctype == 1:
                lo, hi = ints[pos] & 0xFFFFFFFF, ints[pos + 1]
                row[name] = (hi << 32) | lo
                pos += 2
            else:
                row[name] = ints[pos]
                pos += 1
        return row


def _c_int(text):
    """A number read the C way: blanks, sign, digits; the rest ignored."""
    # The agent's blanks are C isspace, its digits ASCII only: str.isdigit
    # would also take digits such as "²", which int() then refuses.
    s = text.lstrip(" \t\n\v\f\r")
    sign = 1
    if s[:1] in ("+", "-"):
        sign = -1 if s[0] == "-" else 1
        s = s[1:]
    digits = ""
    for ch in s:
        if ch not in "0123456789":
            break
        digits += ch
    return sign * int(digits) if digits else 0


def _is_continuation(data, positions):
    return all(p < len(data) and data[p] & 0xC0 == 0x80 for p in positions)


def decode_text(data):
    """Text written as modified UTF-8 or as UTF-8: C0 80 reads as U+0000, a
    surrogate pair of two three-byte sequences and a four-byte sequence alike
    as the character outside the BMP; a byte that starts no sequence, and a
    surrogate without its partner, read as U+FFFD."""
    try:
        return data.decode("utf-8")  # ASCII, most names: no NUL, nothing beyond the BMP
    except UnicodeDecodeError:
        pass
    units = []
    i = 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            value, size = b, 1
        elif 0xC0 <= b < 0xE0 and _is_continuation(data, [i + 1]):
            value, size = ((b & 0x1F) << 6) | (data[i + 1] & 0x3F), 2
        elif 0xE0 <= b < 0xF0 and _is_continuation(data, [i + 1, i + 2]):
            value, size = ((b & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F), 3
        elif 0xF0 <= b < 0xF8 and _is_continuation(data, [i + 1, i + 2, i + 3]):
            value = ((b & 0x07) << 18) | ((data[i + 1] & 0x3F) << 12) | ((data[i + 2] & 0x3F) << 6) \
                | (data[i + 3] & 0x3F)
            value, size = (value if value <= 0x10FFFF else 0xFFFD), 4
        else:
            value, size = 0xFFFD, 1
        units.append(value)
        i += size
    out = []
    k = 0
    while k < len(units):
        u = units[k]
        if 0xD800 <= u < 0xDC00 and k + 1 < len(units) and 0xDC00 <= units[k + 1] < 0xE000:
            out.append(chr(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00)))
            k += 2
            continue
        out.append("\ufffd" if 0xD800 <= u < 0xE000 else chr(u))
        k += 1
    return "".join(out)


class _Input:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def at_end(self):
        return self.pos >= len(self.data)

    def take(self, n):
        if self.pos + n > len(self.data):
            raise FormatError("truncated at offset %d (need %d bytes)" % (self.pos, n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def byte(self):
        return self.take(1)[0]

    def int(self):
        return struct.unpack("<i", self.take(4))[0]

    def long(self):
        return struct.unpack("<q", self.take(8))[0]

    def string(self):
        n = self.int()
        if n == -1:
            return None
        if n < 0:
            raise FormatError("bad string length %d at offset %d" % (n, self.pos - 4))
        return decode_text(self.take(n))


def _read_table_body(inp, table_id, user_tables):
    """One table body: int32 count, then count rows. Returns {row id: dict}."""
    count = inp.int()
    if count < 0:
        raise FormatError("table %d: negative row count %d" % (table_id, count))
    rows = {}
    if table_id in BUILTIN_TABLES:
        fields = BUILTIN_TABLES[table_id][1]
        for _ in range(count):
            index = inp.int()
            row = {"stamp": inp.int()}
            for name, kind in fields:
                row[name] = inp.int() if kind == "i" else inp.long() if kind == "q" else inp.string()
            rows[index] = row
    elif table_id in user_tables:
        table = user_tables[table_id]
        for _ in range(count):
            index = inp.int()
            ints = [inp.int() for _ in range(table.ints_in_record)]
            rows[index] = table.decode(ints)
    else:
        raise FormatError("table %d has no known layout" % table_id)
    return rows


class Snapshot:
    """A snapshot file: header fields, user tables and tables by id."""

    def __init__(self):
        self.address = ""
        self.creator = ""
        self.db_time = 0
        self.number = 0
        self.n = 0
        self.reserved = 0
        self.flags = 0
        self.captured_ms = 0
        self.session = None
        self.heap = None          # cvpheap.HeapDump of a memory snapshot
        self.user_tables = {}
        self.tables = {}
        self.table_order = []
        self.object_counts = None
        self.has_storage_arrays = False
        # Object-storage arrays in file order: each a dict first index ->
        # list of the ints of that page record (absent pages: the default).
        self.storage_arrays = []

    # ---- lookups -------------------------------------------------------
    def table(self, name_or_id):
        tid = TABLE_IDS.get(name_or_id, name_or_id)
        if not isinstance(tid, int):
            for ut in self.user_tables.values():
                if ut.name == name_or_id:
                    tid = ut.id
        return self.tables.get(tid, {})

    def string(self, sid):
        if not sid:
            return None
        row = self.tables.get(0, {}).get(sid)
        return row["body"] if row and row["stamp"] > 0 else None

    def method_name(self, method_id):
        row = self.tables.get(2, {}).get(method_id)
        if row is None:
            return "<method %d>" % method_id
        cls = self.string(row["classSid"]) or ""
        name = self.string(row["nameSid"]) or "?"
        sig = self.string(row["signatureSid"]) or ""
        return (cls + "." if cls else "") + name + sig

    def threads(self):
        """Present thread rows, by running number."""
        out = []
        for rid, row in sorted(self.tables.get(1, {}).items()):
            if row["stamp"] <= 0:
                continue
            out.append({"id": rid, "name": self.string(row["nameSid"]) or "",
                        "group": self.string(row["groupSid"]) or "",
                        "trn": row["trn"], "indexForTFI": row["indexForTFI"],
                        "nativeId": row["nativeId"]})
        return sorted(out, key=lambda t: t["trn"])

    def frame_times(self, thread_filter=None):
        """frame id -> (time ns, count) summed over threads (or one thread's
        indexForTFI); the times are inclusive, as the profiler books them."""
        tf = self.tables.get(3, {})
        result = {}
        for tfi, rec in self.tables.get(6, {}).items():
            if rec["stamp"] <= 0:
                continue
            link = tf.get(tfi)
            if link is None:
                continue
            if thread_filter is not None and link["indexForTFI"] != thread_filter:
                continue
            t, c = result.get(link["frame"], (0, 0))
            result[link["frame"]] = (t + rec["time"], c + rec["count"])
        return result

    def children(self):
        """parent frame -> [child frames], from the frame table's parent links."""
        kids = {}
        for fid, row in self.tables.get(8, {}).items():
            if row["stamp"] > 0 and fid != 0:
                kids.setdefault(row["parent"], []).append(fid)
        return kids

    def call_tree(self, thread_filter=None):
        """List of (depth, frame, method text, time ns, count) in depth-first
        order, children sorted by time; frames without time are left out."""
        times = self.frame_times(thread_filter)
        kids = self.children()
        frames = self.tables.get(8, {})
        out = []
        stack = [(c, 0) for c in sorted(kids.get(0, []), key=lambda f: times.get(f, (0, 0))[0])]
        while stack:
            fid, depth = stack.pop()
            t, c = times.get(fid, (0, 0))
            if t == 0 and c == 0:
                continue
            out.append((depth, fid, self.method_name(frames[fid]["method"]), t, c))
            ordered = sorted(kids.get(fid, []), key=lambda f: times.get(f, (0, 0))[0])
            stack.extend((k, depth + 1) for k in ordered)
        return out

    def instance_counts(self):
        """class name -> (count, bytes) of the present instance-count rows."""
        out = {}
        for row in self.tables.get(7, {}).values():
            if row["stamp"] > 0:
                out[self.string(row["classSid"]) or ""] = (row["count"], row["bytes"])
        return out

    def snapshot_notes(self):
        return [(self.string(r["textSid"]), r["value"])
                for _, r in sorted(self.tables.get(10, {}).items()) if r["stamp"] > 0]


def parse_snapshot(data):
    """Parses the bytes of a snapshot file."""
    inp = _Input(data)
    snap = Snapshot()
    if inp.take(len(BANNER)) != BANNER:
        raise FormatError("not a snapshot file (banner)")
    snap.address = inp.take(ADDRESS_LENGTH).decode("ascii", errors="replace")
    if inp.byte() != 0x3E:
        raise FormatError("missing 0x3E after the web address")
    snap.creator = inp.string()
    snap.db_time = inp.long()
    snap.number = inp.int()
    snap.n = inp.int()
    snap.reserved = inp.long()
    snap.flags = inp.long()
    snap.captured_ms = inp.long()
    snap.session = inp.string()
    while not inp.at_end():
        code = inp.byte()
        if code == CODE_USER_TABLE:
            tid = inp.int()
            snap.user_tables[tid] = UserTable(tid, inp.string())
        elif code == CODE_OBJECT_COUNTS:
            snap.object_counts = (inp.int(), inp.int(), inp.int())
            if snap.flags & FLAG_HEAP_DUMP:
                snap.heap = cvpheap.HeapDump()
                try:
                    cvpheap.read_heap(inp, snap.heap, snap.string)
                except (cvpheap.HeapFormatError, struct.error) as e:
                    raise FormatError("heap dump: %s" % e)
        elif code == CODE_TABLE:
            tid = inp.int()
            if tid in snap.tables:
                raise FormatError("table %d written twice" % tid)
            snap.tables[tid] = _read_table_body(inp, tid, snap.user_tables)
            snap.table_order.append(tid)
        elif code == CODE_STORAGE_ARRAYS:
            snap.has_storage_arrays = True
            for _ in range(inp.int()):
                pages = {}
                while True:
                    first, end = inp.int(), inp.int()
                    if first == -1 and end == -1:
                        break
                    if end < first:
                        raise FormatError("array page %d..%d" % (first, end))
                    pages[first] = [inp.int() for _ in range(end - first)]
                snap.storage_arrays.append(pages)
            if not inp.at_end():
                raise FormatError("bytes after the object-storage arrays")
            break
        else:
            raise FormatError("unknown record code %d at offset %d" % (code, inp.pos - 1))
    _check_complete(snap)
    if snap.heap is not None:
        cvpheap.check_pieces(snap.heap)  # needs the class names, from the tables after the dump
    return snap


def _check_complete(snap):
    """A file that ends between two records looks whole record by record:
    what every file must hold tells that it was cut short."""
    missing = [t for t in REQUIRED_TABLES + sorted(snap.user_tables) if t not in snap.tables]
    if missing:
        raise FormatError("cut short: table%s %s missing" % ("s" if len(missing) > 1 else "",
                                                              ", ".join(str(t) for t in missing)))
    if snap.object_counts is not None and snap.heap is None and not snap.has_storage_arrays:
        raise FormatError("cut short: the object-storage arrays its object counts announce are missing")


def read_snapshot(path):
    with open(path, "rb") as f:
        return parse_snapshot(f.read())


def parse_stream(data, user_tables=None):
    """Parses one incremental table stream. Returns (list of (id, rows),
    number of bytes used); raises FormatError when the end marker is missing."""
    inp = _Input(data)
    out = []
    user_tables = user_tables or {}
    while True:
        tid = inp.int()
        if tid == -1:
            return out, inp.pos
        out.append((tid, _read_table_body(inp, tid, user_tables)))
