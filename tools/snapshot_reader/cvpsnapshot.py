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
each user table described before them, in ascending order of their ids; a
file with object counts but no heap dump (a front-end object storage) ends
with the object-storage arrays.  A file without them ends too early and is
refused as incomplete (IncompleteError: still being written, or cut short),
also when it ends between two records.  The format records no length of its
own: a record that runs past the end of the file is told from one cut short
by the rest of the file.  When records after it, up to the last table (or
the object-storage arrays), read whole to the file's very end, the file is
whole and the record is damaged (a FormatError, as every other break of the
format); otherwise the file may be unfinished.  Row ids are table indexes:
a negative one is damage too.

Strings: the database's strings (the string table, user-table descriptions)
are modified UTF-8: U+0000 as C0 80, a character outside the Basic
Multilingual Plane as its two UTF-16 surrogates of three bytes each.  The
header's session name is the bytes of the agent's option (UTF-8 in a UTF-8
locale) or, from the front end, modified UTF-8.  decode_text reads both.

The incremental table stream is (int32 id, table body)* closed by int32 -1,
without the '*' tags.

A file is read front to back through a window of a megabyte, and tables are
kept as columns (one array per field, the texts of the string table in one
buffer): the memory a snapshot takes is of the order of the bytes of the
tables kept, and the time grows with the file's size.  read_snapshot can
keep only some tables and summarise the heap dump (the command-line reader
does so); the rows as dicts (Snapshot.tables) are made on first use.
"""

import array
import itertools
import operator
import os
import re
import stat
import struct
import sys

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


class IncompleteError(FormatError):
    """The bytes follow the format as far as they go, but the file ends
    before its end: a snapshot still being written (the agent writes into
    "<name>.XXXXXX.incomplete" and renames it when done, but a copy or a
    file another writer names may be read meanwhile), or one cut short."""


INCOMPLETE = "incomplete: the file ends inside a record; it may still be being written"
DAMAGED = "damaged"


class _RunsPastTheEnd(IncompleteError):
    """A record that needs more bytes than the file holds after it: cut
    short, or a damaged length (see _parse)."""


_SWAP = sys.byteorder != "little"
_ROW_HEAD = struct.Struct("<iii")


def int_array(code, data):
    """An array of little-endian values ('i' int32, 'q' int64) from bytes."""
    values = array.array(code)
    values.frombytes(data)
    if _SWAP:
        values.byteswap()
    return values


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
    """The bytes of a snapshot front to back: a bytes object, or a file read
    through a window, so that a file is never held whole."""

    WINDOW = 1 << 20

    def __init__(self, source, progress=None, start=0):
        """progress: called with (bytes read, file size) each time the
        window moves on through a file (about once a megabyte); start: the
        offset of the first byte to read."""
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._file, self._buf, self._size = None, bytes(source), len(source)
            self._base, self._at = 0, start
        else:
            self._file, self._buf = source, b""
            self._size = os.fstat(source.fileno()).st_size
            source.seek(start)
            self._base, self._at = start, 0   # the offset of _buf[0]; the read position in _buf
        self._source = source
        self._progress = progress

    def again(self, start):
        """A second reader of the same bytes from start (the file is shared:
        this one is done with)."""
        return _Input(self._source, start=start)

    def find(self, pattern, start):
        """The offsets of the matches of the compiled bytes pattern (of at
        most 16 bytes) from start on, in order, read a window at a time."""
        if self._file is None:
            for m in pattern.finditer(self._buf, start):
                yield m.start()
            return
        overlap = 16
        at = start
        while at < self._size:
            self._file.seek(at)
            window = self._file.read(self.WINDOW + overlap)
            last = at + self.WINDOW >= self._size
            for m in pattern.finditer(window):
                if m.start() < self.WINDOW or last:
                    yield at + m.start()
            at += self.WINDOW

    @property
    def pos(self):
        return self._base + self._at

    @property
    def size(self):
        return self._size

    def _have(self, n):
        """True when n bytes follow the read position in _buf (read from the
        file when needed)."""
        if self._at + n <= len(self._buf):
            return True
        if self._file is None:
            return False
        rest = self._buf[self._at:]
        more = self._file.read(max(n - len(rest), self.WINDOW))
        self._base += self._at
        self._buf, self._at = rest + more, 0
        if self._progress is not None:
            self._progress(self._base + len(self._buf), self._size)
        return n <= len(self._buf)

    def _truncated(self, n):
        left = max(self._size - self.pos, 0)
        cut = _RunsPastTheEnd("%s (at offset %d a record needs %d bytes, the file holds %d more)"
                              % (INCOMPLETE, self.pos, n, left))
        cut.what = "at offset %d it needs %d bytes, the file holds %d more" % (self.pos, n, left)
        return cut

    def at_end(self):
        return not self._have(1)

    def peek(self):
        """The next byte, or None at the end."""
        return self._buf[self._at] if self._have(1) else None

    def take(self, n):
        if not self._have(n):
            raise self._truncated(n)
        b = self._buf[self._at:self._at + n]
        self._at += n
        return b

    def skip(self, n):
        if self.pos + n > self._size:
            raise self._truncated(n)
        if self._at + n <= len(self._buf):
            self._at += n
            return
        target = self.pos + n
        self._file.seek(target)
        self._base, self._buf, self._at = target, b"", 0
        if self._progress is not None:
            self._progress(target, self._size)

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

    def string_rows(self, count, table):
        """count rows of the string table (int32 row id, int32 stamp, string)
        into table."""
        ids, stamps, starts, lengths, blob = table.ids, table.stamps, table.starts, table.lengths, table.blob
        unpack = _ROW_HEAD.unpack_from
        for _ in range(count):
            if not self._have(12):
                raise self._truncated(12)
            rid, stamp, n = unpack(self._buf, self._at)
            self._at += 12
            if n < -1:
                raise FormatError("bad string length %d at offset %d" % (n, self.pos - 4))
            ids.append(rid)
            stamps.append(stamp)
            starts.append(len(blob))
            lengths.append(n)
            if n > 0:
                if not self._have(n):
                    raise self._truncated(n)
                blob += self._buf[self._at:self._at + n]
                self._at += n


class _RowIndex:
    """Row id -> position in a table's columns; the last row of an id wins."""

    def __init__(self, ids):
        n = len(ids)
        self._map = None
        # The ids 0 to n - 1 in order, as the agent's tables mostly are: the
        # position is the id.
        self.identity = n == 0 or (ids[0] == 0 and ids[-1] == n - 1 and ids == array.array("i", range(n)))
        if self.identity:
            self._n = n
            return
        low, high = min(ids), max(ids)
        if low >= 0 and high < 4 * n + 1024:
            self._map = array.array("i", [-1]) * (high + 1)
        else:
            self._map = {}   # ids far apart: a dict keeps the memory to the rows
        for k, rid in enumerate(ids):
            self._map[rid] = k

    def get(self, rid):
        if self.identity:
            return rid if 0 <= rid < self._n else -1
        if isinstance(self._map, dict):
            return self._map.get(rid, -1)
        return self._map[rid] if 0 <= rid < len(self._map) else -1


class Table:
    """A table's rows as columns: ids, stamps and one array per field, in
    file order; the string table's texts as bytes in one buffer."""

    def __init__(self, table_id, fields):
        self.id = table_id
        self.fields = fields          # [(name, kind)]; kind 'i', 'q' or 's'
        self.ids = array.array("i")
        self.stamps = array.array("i")
        self.columns = {name: array.array(kind) for name, kind in fields if kind != "s"}
        if any(kind == "s" for _, kind in fields):
            self.starts = array.array("q")
            self.lengths = array.array("i")   # -1: no text
            self.blob = bytearray()
        self._index = None

    def __len__(self):
        return len(self.ids)

    def index(self):
        """The _RowIndex of the ids, made on first use."""
        if self._index is None:
            self._index = _RowIndex(self.ids)
        return self._index

    def position(self, rid):
        """The position of the row with this id, -1 when there is none."""
        return self.index().get(rid)

    def text_bytes(self, k):
        n = self.lengths[k]
        return None if n < 0 else bytes(self.blob[self.starts[k]:self.starts[k] + n])

    def row(self, k):
        """Row k as a dict: the stamp and each field."""
        out = {"stamp": self.stamps[k]}
        for name, kind in self.fields:
            if kind == "s":
                raw = self.text_bytes(k)
                out[name] = None if raw is None else decode_text(raw)
            else:
                out[name] = self.columns[name][k]
        return out

    def rows(self):
        return {self.ids[k]: self.row(k) for k in range(len(self.ids))}


class _UserTableColumns(Table):
    """A user table: each row's ints (stamp first) in one column, decoded by
    its description when a row is asked for."""

    def __init__(self, table):
        Table.__init__(self, table.id, [])
        self.user_table = table
        self.ints = array.array("i")

    def row(self, k):
        width = self.user_table.ints_in_record
        return self.user_table.decode(self.ints[k * width:(k + 1) * width])


# Rows decoded per piece: a few megabytes of a large table at a time.
_PIECE_BYTES = 4 << 20


def _fixed_columns(inp, table, count, kinds):
    """count rows of fixed size (row id, stamp, then the fields of kinds)
    into table's columns, a piece at a time: slices of one array per piece,
    no Python work per row (except for a long not aligned to 8 bytes)."""
    widths = [4 if k == "i" else 8 for k in kinds]
    row_bytes = 8 + sum(widths)
    per_piece = max(1, _PIECE_BYTES // row_bytes)
    names = [name for name, _ in table.fields]
    offsets = []
    at = 8
    for w in widths:
        offsets.append(at)
        at += w
    step = row_bytes // 4
    aligned = row_bytes % 8 == 0
    left = count
    while left > 0:
        k = min(left, per_piece)
        left -= k
        data = inp.take(k * row_bytes)
        ints = int_array("i", data)
        table.ids.extend(ints[0::step])
        table.stamps.extend(ints[1::step])
        longs = None
        for name, kind, offset in zip(names, kinds, offsets):
            column = table.columns[name]
            if kind == "i":
                column.extend(ints[offset // 4::step])
            elif aligned and offset % 8 == 0:
                if longs is None:
                    longs = int_array("q", data)
                column.extend(longs[offset // 8::row_bytes // 8])
            else:
                low, high = ints[offset // 4::step], ints[offset // 4 + 1::step]
                column.extend((h << 32) | (lo & 0xFFFFFFFF) for lo, h in zip(low, high))


def _row_bytes(table_id, user_tables):
    """The size of one row of a table of fixed-size rows, None for the string
    table."""
    if table_id in BUILTIN_TABLES:
        kinds = [kind for _, kind in BUILTIN_TABLES[table_id][1]]
        return None if "s" in kinds else 8 + sum(4 if k == "i" else 8 for k in kinds)
    return 4 + 4 * user_tables[table_id].ints_in_record


def _read_table_columns(inp, table_id, user_tables, keep=True):
    """One table body (int32 count, then the rows) as a Table, or skipped
    (None) when keep is false."""
    count = inp.int()
    if count < 0:
        raise FormatError("table %d: negative row count %d at offset %d" % (table_id, count, inp.pos - 4))
    if table_id not in BUILTIN_TABLES and table_id not in user_tables:
        raise FormatError("table %d has no known layout (its record at offset %d)" % (table_id, inp.pos - 13))
    row_bytes = _row_bytes(table_id, user_tables)
    if not keep and row_bytes is not None:
        inp.skip(count * row_bytes)
        return None
    rows_at = inp.pos
    if table_id in BUILTIN_TABLES:
        fields = BUILTIN_TABLES[table_id][1]
        table = Table(table_id, fields)
        if row_bytes is None:
            inp.string_rows(count, table)
        else:
            _fixed_columns(inp, table, count, [kind for _, kind in fields])
    else:
        table = _UserTableColumns(user_tables[table_id])
        width = user_tables[table_id].ints_in_record
        per_piece = max(1, _PIECE_BYTES // (4 + 4 * width))
        left = count
        while left > 0:
            k = min(left, per_piece)
            left -= k
            ints = int_array("i", inp.take(k * (4 + 4 * width)))
            for r in range(k):
                table.ids.append(ints[r * (width + 1)])
                table.stamps.append(ints[r * (width + 1) + 1])
                table.ints.extend(ints[r * (width + 1) + 1:(r + 1) * (width + 1)])
    _check_row_ids(table, rows_at, row_bytes)
    return table


def _check_row_ids(table, rows_at, row_bytes):
    """A row id is the row's index in its table: a negative one is damage.
    rows_at: the offset of the first row; row_bytes: a row's size, None
    for rows of texts (int32 id, int32 stamp, the text's int32 length and
    bytes)."""
    if len(table.ids) == 0 or min(table.ids) >= 0:
        return
    k = next(k for k, rid in enumerate(table.ids) if rid < 0)
    at = rows_at + k * row_bytes if row_bytes else rows_at + 12 * k + sum(n for n in table.lengths[:k] if n > 0)
    raise FormatError("table %d: row id %d at offset %d" % (table.id, table.ids[k], at))


def _read_table_body(inp, table_id, user_tables):
    """One table body: int32 count, then count rows. Returns {row id: dict}."""
    return _read_table_columns(inp, table_id, user_tables).rows()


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
        self.heap = None          # cvpheap.HeapDump, or cvpheap.HeapSummary, of a memory snapshot
        self.user_tables = {}
        self.columns = {}         # table id -> Table, for the tables kept
        self._tables = None
        self.table_order = []
        self.object_counts = None
        self.has_storage_arrays = False
        # Object-storage arrays in file order: each a dict first index ->
        # list of the ints of that page record (absent pages: the default).
        self.storage_arrays = []

    @property
    def tables(self):
        """table id -> {row id: row dict}, made from the columns on first use."""
        if self._tables is None:
            self._tables = {tid: t.rows() for tid, t in self.columns.items()}
        return self._tables

    # ---- lookups -------------------------------------------------------
    def table(self, name_or_id):
        tid = TABLE_IDS.get(name_or_id, name_or_id)
        if not isinstance(tid, int):
            for ut in self.user_tables.values():
                if ut.name == name_or_id:
                    tid = ut.id
        return self.tables.get(tid, {})

    def _present(self, table_id, rid):
        """The position of a present row (stamp above 0), else -1."""
        t = self.columns.get(table_id)
        k = t.position(rid) if t is not None else -1
        return k if k >= 0 and t.stamps[k] > 0 else -1

    def string(self, sid):
        if not sid:
            return None
        k = self._present(0, sid)
        if k < 0:
            return None
        raw = self.columns[0].text_bytes(k)
        return None if raw is None else decode_text(raw)

    def method_name(self, method_id):
        methods = self.columns.get(2)
        k = methods.position(method_id) if methods is not None else -1
        if k < 0:
            return "<method %d>" % method_id
        c = methods.columns
        cls = self.string(c["classSid"][k]) or ""
        name = self.string(c["nameSid"][k]) or "?"
        sig = self.string(c["signatureSid"][k]) or ""
        return (cls + "." if cls else "") + name + sig

    def thread_positions(self):
        """Positions of the present thread rows, by running number."""
        t = self.columns.get(1)
        if t is None:
            return []
        ids, stamps, trn = t.ids, t.stamps, t.columns["trn"]
        present = sorted((k for k in range(len(ids)) if stamps[k] > 0), key=lambda k: ids[k])
        return sorted(present, key=trn.__getitem__)

    def thread(self, k):
        c = self.columns[1].columns
        return {"id": self.columns[1].ids[k], "name": self.string(c["nameSid"][k]) or "",
                "group": self.string(c["groupSid"][k]) or "", "trn": c["trn"][k],
                "indexForTFI": c["indexForTFI"][k], "nativeId": c["nativeId"][k]}

    def threads(self):
        """Present thread rows, by running number."""
        return [self.thread(k) for k in self.thread_positions()]

    def cpu_times(self):
        """The CPU profile summed in one pass: (times, counts, thread_times).
        times and counts are arrays by position in the frame table (what the
        call-tree rows of all threads book on each frame; the times are
        inclusive, as the profiler books them); thread_times maps a thread's
        indexForTFI to the time booked on the frames below the root."""
        frames = self.columns.get(8)
        n = len(frames) if frames is not None else 0
        times = array.array("q", [0]) * n
        counts = array.array("q", [0]) * n
        thread_times = {}
        links, cpu = self.columns.get(3), self.columns.get(6)
        if n == 0 or links is None or cpu is None:
            return times, counts, thread_times
        parent, frame_ids, frame_stamps = frames.columns["parent"], frames.ids, frames.stamps
        link_thread, link_frame = links.columns["indexForTFI"], links.columns["frame"]
        # Both tables are keyed by the thread-frame index, and written in its
        # order: row k of one is then row k of the other.
        aligned = len(links) == len(cpu) and links.ids == cpu.ids
        link_position = links.position
        frame_index = frames.index()
        get = thread_times.get
        for k, (rid, stamp, t, c) in enumerate(zip(cpu.ids, cpu.stamps, cpu.columns["time"], cpu.columns["count"])):
            if stamp <= 0:
                continue
            link = k if aligned else link_position(rid)
            if link < 0:
                continue
            f = link_frame[link]
            if frame_index.identity:
                if not 0 <= f < n:
                    continue
            else:
                f = frame_index.get(f)
                if f < 0:
                    continue
            times[f] += t
            counts[f] += c
            if parent[f] == 0 and frame_stamps[f] > 0 and frame_ids[f] != 0:
                thread = link_thread[link]
                thread_times[thread] = get(thread, 0) + t
        return times, counts, thread_times

    def counted_threads(self, index_for_tfis):
        """The threads (by indexForTFI) of those given with an invocation
        count on any of their call-tree rows: rows CPU tracing wrote, as
        sampling counts no invocations."""
        wanted = set(index_for_tfis)
        links, cpu = self.columns.get(3), self.columns.get(6)
        found = set()
        if not wanted or links is None or cpu is None:
            return found
        link_thread, counts, stamps = links.columns["indexForTFI"], cpu.columns["count"], cpu.stamps
        aligned = len(links) == len(cpu) and links.ids == cpu.ids
        cpu_position = cpu.position
        for link in itertools.compress(range(len(links)), map(wanted.__contains__, link_thread)):
            k = link if aligned else cpu_position(links.ids[link])
            if k >= 0 and stamps[k] > 0 and counts[k] > 0:
                found.add(link_thread[link])
        return found

    def frame_times(self, thread_filter=None):
        """frame id -> (time ns, count) summed over threads (or one thread's
        indexForTFI); the times are inclusive, as the profiler books them."""
        links, cpu = self.columns.get(3), self.columns.get(6)
        result = {}
        if links is None or cpu is None:
            return result
        for k in range(len(cpu)):
            if cpu.stamps[k] <= 0:
                continue
            link = links.position(cpu.ids[k])
            if link < 0:
                continue
            if thread_filter is not None and links.columns["indexForTFI"][link] != thread_filter:
                continue
            frame = links.columns["frame"][link]
            t, c = result.get(frame, (0, 0))
            result[frame] = (t + cpu.columns["time"][k], c + cpu.columns["count"][k])
        return result

    def children(self):
        """parent frame -> [child frames], from the frame table's parent links."""
        kids = {}
        frames = self.columns.get(8)
        if frames is None:
            return kids
        parent = frames.columns["parent"]
        for k, fid in enumerate(frames.ids):
            if frames.stamps[k] > 0 and fid != 0:
                kids.setdefault(parent[k], []).append(fid)
        return kids

    def call_tree(self, thread_filter=None, min_time=None, max_depth=None, times=None):
        """List of (depth, frame, method text, time ns, count) in depth-first
        order, children by time, largest first. A frame without time and
        count, or (min_time given) below min_time ns, is left out with all
        below it, as are the levels from max_depth on. times: (times, counts)
        of cpu_times, when already summed for all threads."""
        frames = self.columns.get(8)
        if frames is None:
            return []
        if thread_filter is not None:
            ft = self.frame_times(thread_filter)
            t_of = array.array("q", (ft.get(fid, (0, 0))[0] for fid in frames.ids))
            c_of = array.array("q", (ft.get(fid, (0, 0))[1] for fid in frames.ids))
        else:
            t_of, c_of = times if times is not None else self.cpu_times()[:2]
        # The children lists of the frames that can be shown, from the parent
        # links; the others are not looked at again.
        parent, stamps, ids = frames.columns["parent"], frames.stamps, frames.ids
        candidates = range(len(ids))
        if min_time is not None and min_time > 0:
            # Picked without a Python step per frame: most frames of a large
            # tree are below the share shown.
            candidates = itertools.compress(candidates, map(operator.ge, t_of, itertools.repeat(min_time)))
        kids = {}
        for k in candidates:
            if (t_of[k] != 0 or c_of[k] != 0) and stamps[k] > 0 and ids[k] != 0:
                kids.setdefault(parent[k], []).append(k)
        methods = frames.columns["method"]
        out = []
        stack = [(k, 0) for k in sorted(kids.get(0, []), key=t_of.__getitem__)]
        while stack:
            k, depth = stack.pop()
            out.append((depth, ids[k], self.method_name(methods[k]), t_of[k], c_of[k]))
            if max_depth is None or depth + 1 < max_depth:
                stack.extend((c, depth + 1) for c in sorted(kids.get(ids[k], []), key=t_of.__getitem__))
        return out

    def instance_counts(self):
        """class name -> (count, bytes) of the present instance-count rows."""
        out = {}
        t = self.columns.get(7)
        if t is None:
            return out
        c = t.columns
        for k in range(len(t)):
            if t.stamps[k] > 0:
                out[self.string(c["classSid"][k]) or ""] = (c["count"][k], c["bytes"][k])
        return out

    def snapshot_notes(self):
        t = self.columns.get(10)
        if t is None:
            return []
        present = sorted((t.ids[k], k) for k in range(len(t)) if t.stamps[k] > 0)
        return [(self.string(t.columns["textSid"][k]), t.columns["value"][k]) for _, k in present]


def parse_snapshot(data, tables=None, heap="full", largest=0, reachable=False):
    """Parses the bytes of a snapshot file (see _parse)."""
    return _parse(_Input(data), tables, heap, largest, reachable)


def _parse(inp, tables=None, heap="full", largest=0, reachable=False):
    """tables: the ids of the tables to keep (None: all; the others are
    read past); heap: "full" for cvpheap.HeapDump, "summary" for
    cvpheap.HeapSummary; largest, reachable: what the summary keeps beyond
    its counts (see cvpheap.HeapSummary)."""
    snap = Snapshot()
    # A file shorter than the banner is a snapshot's beginning only when it
    # begins as the banner does.
    start = inp.take(min(len(BANNER), inp.size))
    if not BANNER.startswith(start) or not start:
        raise FormatError("not a snapshot file (banner)")
    if len(start) < len(BANNER):
        raise inp._truncated(len(BANNER) - len(start))
    reading = _Reading()
    try:
        _read_header(inp, snap)
        _read_records(inp, snap, reading, tables, heap, largest, reachable)
    except _RunsPastTheEnd as cut:
        whole = _reads_whole_after(inp, snap, reading.offset + 1)
        if whole is None:
            raise
        at, ids = whole
        raise FormatError("%s: %s (from offset %d) runs past the end of the file (%s), yet the file is whole: from "
                          "offset %d on it reads as tables %s up to its end"
                          % (DAMAGED, reading.what, reading.offset, cut.what, at, _id_range(ids)))
    except IncompleteError:
        raise
    except FormatError as e:
        raise FormatError("%s: %s" % (DAMAGED, e))
    _check_complete(snap)
    if snap.heap is not None:
        snap.heap.check_pieces()  # needs the class names, from the tables after the dump
    return snap


class _Reading:
    """What _read_records is in: the record's offset and its name."""

    def __init__(self):
        self.offset = 0
        self.what = "the header"

    def at(self, offset, what):
        self.offset, self.what = offset, what


def _read_header(inp, snap):
    """The header after the banner (see the file layout above)."""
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


def _read_records(inp, snap, reading, tables, heap, largest, reachable):
    """The records after the header, to the end of the input, into snap;
    reading says which one is being read."""
    while not inp.at_end():
        at = inp.pos
        code = inp.byte()
        if code == CODE_USER_TABLE:
            reading.at(at, "the description of a user table")
            tid = inp.int()
            reading.at(at, "the description of user table %d" % tid)
            description = inp.string()
            try:
                snap.user_tables[tid] = UserTable(tid, description)
            except FormatError as e:
                raise FormatError("%s (its record at offset %d)" % (e, at))
        elif code == CODE_OBJECT_COUNTS:
            reading.at(at, "the object counts")
            snap.object_counts = (inp.int(), inp.int(), inp.int())
            if snap.flags & FLAG_HEAP_DUMP:
                reading.at(inp.pos, "the heap dump")
                # An object's record takes 25 bytes: no more objects than that fit.
                announced = min(max(snap.object_counts[0], 0), inp.size // 25)
                snap.heap = cvpheap.HeapDump() if heap == "full" else cvpheap.HeapSummary(
                    announced, largest=largest, reachable=reachable)
                try:
                    cvpheap.walk_heap(inp, snap.heap)
                except (cvpheap.HeapFormatError, struct.error) as e:
                    if snap.object_counts[0] == 0:
                        # The writer puts the counts in when the dump is
                        # done; until then the file's room for the heap
                        # records holds what it keeps there meanwhile.
                        raise IncompleteError("incomplete: the heap dump's object count is still 0, as the writer "
                                              "leaves it until the dump is done; it may still be being written "
                                              "(at offset %d: %s)" % (inp.pos, e))
                    raise FormatError("heap dump: %s" % e)
                snap.heap.string_of = snap.string
        elif code == CODE_TABLE:
            reading.at(at, "a table")
            tid = inp.int()
            reading.at(at, "table %d" % tid)
            if tid in snap.table_order:
                raise FormatError("table %d written twice (again at offset %d)" % (tid, at))
            table = _read_table_columns(inp, tid, snap.user_tables, tables is None or tid in tables)
            if table is not None:
                snap.columns[tid] = table
            snap.table_order.append(tid)
        elif code == CODE_STORAGE_ARRAYS:
            reading.at(at, "the object-storage arrays")
            snap.has_storage_arrays = True
            for _ in range(inp.int()):
                pages = {}
                while True:
                    first, end = inp.int(), inp.int()
                    if first == -1 and end == -1:
                        break
                    if end < first:
                        raise FormatError("array page %d..%d at offset %d" % (first, end, inp.pos - 8))
                    pages[first] = list(int_array("i", inp.take(4 * (end - first))))
                snap.storage_arrays.append(pages)
            if not inp.at_end():
                raise FormatError("bytes after the object-storage arrays, from offset %d" % inp.pos)
            break
        else:
            raise FormatError("unknown record code %d at offset %d" % (code, inp.pos - 1))


# Where a user-table description or a table record may start: its code and a
# table id of the agent's (below 128), little-endian.
_RECORD_START = re.compile(rb"[\x2a\x35][\x00-\x7f]\x00\x00\x00")
# Starts tried before the rest of the file is taken for unfinished: a false
# start mostly fails within a few bytes.
_MOST_STARTS_TRIED = 256


def _reads_whole_after(inp, snap, after):
    """Whether the file goes on after offset after as a whole snapshot does:
    from some later record start on, the records read without a break to
    the file's very end, the last of them the last table every snapshot
    holds (or the object-storage arrays), none of them a table read before.
    Returns (that offset, the ids of the tables read there), else None. A
    file cut short has no such end: its last record is the one cut."""
    tried = 0
    for start in inp.find(_RECORD_START, after):
        if tried == _MOST_STARTS_TRIED:
            break
        tried += 1
        rest = Snapshot()
        rest.flags, rest.object_counts = snap.flags, snap.object_counts
        rest.user_tables, rest.table_order = dict(snap.user_tables), list(snap.table_order)
        try:
            _read_records(inp.again(start), rest, _Reading(), set(), "summary", 0, False)
        except (FormatError, cvpheap.HeapFormatError, struct.error):
            continue
        ids = rest.table_order[len(snap.table_order):]
        last = max(REQUIRED_TABLES + sorted(rest.user_tables))
        if ids and (ids[-1] == last or rest.has_storage_arrays):
            return start, ids
    return None


def _id_range(ids):
    return "%d to %d" % (ids[0], ids[-1]) if len(ids) > 1 else "%d" % ids[0]


def _check_complete(snap):
    """A file that ends between two records looks whole record by record:
    what every file must hold tells that it ends too early."""
    seen = set(snap.table_order)
    missing = [t for t in REQUIRED_TABLES + sorted(snap.user_tables) if t not in seen]
    if missing:
        raise IncompleteError("incomplete: the file ends between two records, with table%s %s still to come; "
                              "it may still be being written" % ("s" if len(missing) > 1 else "",
                                                                 ", ".join(str(t) for t in missing)))
    if snap.object_counts is not None and snap.heap is None and not snap.has_storage_arrays:
        raise IncompleteError("incomplete: the file ends before the object-storage arrays its object counts "
                              "announce; it may still be being written")


def read_snapshot(path, tables=None, heap="full", progress=None, largest=0, reachable=False):
    """Reads a snapshot file through a window (see _parse for tables, heap,
    largest and reachable; _Input for progress). Only a regular file is
    read: the open does not wait (a FIFO without a writer would hold it up),
    and what it opened is checked."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise FormatError("not a regular file")
    with os.fdopen(fd, "rb") as f:
        return _parse(_Input(f, progress), tables, heap, largest, reachable)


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
