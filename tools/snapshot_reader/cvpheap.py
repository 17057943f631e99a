"""Reader for the heap dump inside a memory snapshot (header flag 1).

The dump follows the object-count record (code 25) and ends before the
first table.  Object ids (OIDs) are 32-bit object indexes, 1 to N; 0 is no
object.  All integers little-endian.

    3   instance         OID obj, OID class, int64 size, int32 gen, int32 ref-field count
    4   object array     OID obj, OID class, int64 size, int32 gen, int32 length
    5   primitive array  the same as 4
    8   allocation       OID obj, int32 thread TRN, int32 call-tree frame
    40  class '('        int32 name id, OID class, OID super, int64 size, int32 gen,
                         8 reserved bytes, int32 k + k interface OIDs,
                         static ref fields, instance ref fields (int32 n, n x (name id, int32 modifiers)),
                         static prim fields, instance prim fields (int32 n, n x (name id, byte type))
    43  root '+'         OID obj, int32 kind, int32 TRN, OID thread, int32 frame, int32 local name id
    9   instance field   OID obj, OID target, int32 ordinal among the class's instance ref fields
    10  array element    OID array, OID element, int32 index
    11/12/13             class loader / signers / protection domain: OID class, OID target
    14  static field     OID class, OID target, int32 position among own static ref fields (-1 inherited)
    15  constant pool    OID class, OID target, int32 pool index
    39  primitive data   int64 size, the pieces, int32 N+1, zero padding to a multiple of 8
                         of the file position, N+1 int64 absolute offsets (0: none)

An instance's piece holds its class's instance primitive fields in list
order, each at the next byte with its natural size; a class object's piece
its own static primitive fields; a primitive array's piece its elements.

Order, which the reader checks and lists in HeapDump.problems: all instance
records (3), then all array records (4, 5), each record maybe followed by
the allocation record (8) of the same object; the class records (40, each
maybe with its 8); roots and class references (43, 11 to 15); field and
element references (9, 10); the primitive data (39). The pieces follow each
other without a gap, those of instances and classes before those of
primitive arrays; an object array has none.

walk_heap reads the records front to back and hands each to a visitor:
HeapDump keeps everything (for looking at one object and its referrers),
HeapSummary only the counts, the class histogram and what the checks of the
order need, a few bytes per object.
"""

import array
import heapq
import itertools
import struct
import sys

ROOT_KINDS = {1: "other", 2: "JNI global", 4: "JNI local", 8: "stack local", 32: "thread", 64: "monitor"}
PRIMITIVE_SIZES = {"Z": 1, "B": 1, "C": 2, "S": 2, "I": 4, "F": 4, "J": 8, "D": 8}
PRIMITIVE_FORMATS = {"Z": "<B", "B": "<b", "C": "<H", "S": "<h", "I": "<i", "F": "<f", "J": "<q", "D": "<d"}
ARRAY_ELEMENT_TYPES = {"boolean[]": "Z", "byte[]": "B", "char[]": "C", "short[]": "S", "int[]": "I",
                       "float[]": "F", "long[]": "J", "double[]": "D"}
REFERENCE_CODES = {11: "class loader", 12: "signers", 13: "protection domain", 14: "static field",
                   15: "constant pool", 9: "field", 10: "element"}


class HeapFormatError(Exception):
    pass


class HeapClass:
    __slots__ = ("index", "name_sid", "super", "size", "generation", "interfaces", "static_refs",
                 "instance_refs", "static_prims", "instance_prims")


class HeapDump:
    """Objects, classes, roots, references and primitive values of one dump.
    Names are resolved through the snapshot's string table (strings(sid))."""

    def __init__(self):
        self.objects = {}      # index -> (code, class index, size, generation, count or length)
        self.classes = {}      # class object index -> HeapClass
        self.allocations = {}  # index -> (trn, frame)
        self.roots = []        # (object, kind, trn, thread, frame, name sid)
        self.references = []  # (code, from, to, position or None)
        self.data = b""
        self.data_start = 0
        self.offsets = []
        self.string_of = lambda sid: None
        self.problems = []     # where the file breaks the order above

    @property
    def root_count(self):
        return len(self.roots)

    @property
    def reference_count(self):
        return len(self.references)

    # --- what walk_heap hands over ---

    def object(self, code, index, cls, size, generation, n):
        self.objects[index] = (code, cls, size, generation, n)

    def allocation(self, index, trn, frame):
        self.allocations[index] = (trn, frame)

    def klass(self, c):
        self.classes[c.index] = c

    def root(self, record):
        self.roots.append(record)

    def reference(self, code, frm, to, position):
        self.references.append((code, frm, to, position))

    def primitive_data(self, inp, start, size):
        self.data_start = start
        self.data = inp.take(size)

    def piece_offsets(self, offsets):
        self.offsets = offsets

    def check_pieces(self):
        """Adds to problems where the pieces break their order; once the
        class names can be resolved."""
        def kind(index):
            if index in self.classes:
                return "class"
            o = self.objects.get(index)
            return None if o is None else OBJECT_KINDS[o[0]]
        _check_pieces(self.problems, self.offsets, self.data_start, len(self.data), kind,
                      lambda index: piece_size(self, index))

    # --- names ---

    def class_name(self, class_index):
        c = self.classes.get(class_index)
        return (self.string_of(c.name_sid) or "?") if c else "?"

    def name(self, sid):
        return self.string_of(sid) or ""

    # --- queries ---

    def histogram(self):
        """class name -> [instances, bytes]; class objects count under java.lang.Class."""
        return _histogram(((cls, 1, size) for _, cls, size, _, _ in self.objects.values()), self.classes,
                          self.class_name)

    def reachable(self):
        """The objects the dump's roots reach, as a set of indexes, class
        objects included (see reached_from_references)."""
        if not hasattr(self, "_reachable"):
            self._reachable = reached_from_references(self.roots, self.references, self.classes)
        return self._reachable

    def reachable_histogram(self):
        """class name -> [instances, bytes] of the reachable objects."""
        reached = self.reachable()
        return _histogram(((cls, 1, size) for index, (_, cls, size, _, _) in self.objects.items()
                           if index in reached), self.classes, self.class_name)

    def largest(self, limit):
        """The limit largest objects: [(size, index, class name, reachable)],
        largest first."""
        top = heapq.nlargest(limit, ((o[2], -index) for index, o in self.objects.items()))
        reached = self.reachable()
        return [(size, -neg, self.class_name(self.objects[-neg][1]), -neg in reached) for size, neg in top]

    def instances_of(self, class_name):
        return [i for i, o in self.objects.items() if self.class_name(o[1]) == class_name]

    def class_by_name(self, class_name):
        for c in self.classes.values():
            if self.string_of(c.name_sid) == class_name:
                return c
        return None

    def piece(self, index):
        off = self.offsets[index] if index < len(self.offsets) else 0
        return off

    def _read_values(self, offset, fields):
        out = {}
        pos = offset
        for sid, t in fields:
            fmt = PRIMITIVE_FORMATS[t]
            if offset:
                v = struct.unpack_from(fmt, self.data, pos - self.data_start)[0]
                out[self.name(sid)] = bool(v) if t == "Z" else v
            else:
                out[self.name(sid)] = None
            pos += PRIMITIVE_SIZES[t]
        return out

    def outgoing(self):
        if not hasattr(self, "_out"):
            self._out = {}
            for code, frm, to, pos in self.references:
                self._out.setdefault(frm, []).append((code, to, pos))
        return self._out

    def incoming(self):
        if not hasattr(self, "_in"):
            self._in = {}
            for code, frm, to, pos in self.references:
                self._in.setdefault(to, []).append((code, frm, pos))
        return self._in

    def fields(self, index):
        """An instance's fields: name -> value (primitive) or object index (reference, 0 = null).
        Fields of the same name in a class and its superclass: the later (subclass) one wins;
        use fields_list for all of them."""
        return dict(self.fields_list(index))

    def fields_list(self, index):
        code, cls_index, _, _, _ = self.objects[index]
        if code != 3:
            raise KeyError("object %d is not an instance" % index)
        cls = self.classes[cls_index]
        refs = [0] * len(cls.instance_refs)
        for code_, to, pos in self.outgoing().get(index, []):
            if code_ == 9 and 0 <= pos < len(refs):
                refs[pos] = to
        out = [(self.name(sid), refs[i]) for i, (sid, _) in enumerate(cls.instance_refs)]
        out += list(self._read_values_list(self.piece(index), cls.instance_prims))
        return out

    def _read_values_list(self, offset, fields):
        pos = offset
        for sid, t in fields:
            if offset:
                v = struct.unpack_from(PRIMITIVE_FORMATS[t], self.data, pos - self.data_start)[0]
                yield self.name(sid), (bool(v) if t == "Z" else v)
            else:
                yield self.name(sid), None
            pos += PRIMITIVE_SIZES[t]

    def statics(self, class_index):
        """A class's own static fields: name -> value or object index."""
        cls = self.classes[class_index]
        out = {self.name(sid): 0 for sid, _ in cls.static_refs}
        for code_, to, pos in self.outgoing().get(class_index, []):
            if code_ == 14 and 0 <= pos < len(cls.static_refs):
                out[self.name(cls.static_refs[pos][0])] = to
        out.update(self._read_values(self.piece(class_index), cls.static_prims))
        return out

    def array(self, index):
        """Elements of an array: values of a primitive array, object indexes of an object array."""
        code, cls_index, _, _, length = self.objects[index]
        if code == 4:
            out = [0] * length
            for code_, to, pos in self.outgoing().get(index, []):
                if code_ == 10 and 0 <= pos < length:
                    out[pos] = to
            return out
        t = ARRAY_ELEMENT_TYPES[self.class_name(cls_index)]
        off = self.piece(index)
        if not off or length == 0:
            return [0] * length
        vals = list(struct.unpack_from("<%d%s" % (length, PRIMITIVE_FORMATS[t][1]), self.data, off - self.data_start))
        return [bool(v) for v in vals] if t == "Z" else vals

    def string_value(self, index):
        """The text of a java.lang.String (compact or UTF-16 storage)."""
        f = self.fields(index)
        value = f.get("value", 0)
        if not value:
            return None
        raw = self.array(value)
        cname = self.class_name(self.objects[value][1])
        if cname == "char[]":
            return "".join(chr(c) for c in raw)
        data = bytes(b & 0xFF for b in raw)
        return data.decode("latin-1") if f.get("coder", 0) == 0 else data.decode("utf-16-le")

    def referrers(self, index):
        """(kind, referrer index, field or slot name) of every reference to the object."""
        out = []
        for code, frm, pos in self.incoming().get(index, []):
            what = REFERENCE_CODES.get(code, str(code))
            detail = pos
            if code == 9 and frm in self.objects:
                cls = self.classes.get(self.objects[frm][1])
                if cls and 0 <= pos < len(cls.instance_refs):
                    detail = self.name(cls.instance_refs[pos][0])
            elif code == 14 and frm in self.classes:
                cls = self.classes[frm]
                if 0 <= pos < len(cls.static_refs):
                    detail = self.name(cls.static_refs[pos][0])
            out.append((what, frm, detail))
        return out

    def roots_of(self, index):
        return [r for r in self.roots if r[0] == index]


# The run of the file each record code belongs to, in file order.
RECORD_RUNS = {3: 0, 4: 1, 5: 1, 40: 2, 43: 3, 11: 3, 12: 3, 13: 3, 14: 3, 15: 3, 9: 4, 10: 4, 39: 5}
RUN_NAMES = ["instances", "arrays", "classes", "roots and class references", "field references",
             "primitive data"]
OBJECT_KINDS = {3: "instance", 4: "object array", 5: "primitive array"}


def reached_from_references(roots, references, classes):
    """The objects the roots reach, from a dump's roots and references.

    The agent writes references only for the objects its walk from the roots
    reaches (an object the roots do not reach is dumped with every reference
    null), so every object a root record or a reference names, at either
    end, is reachable, and no other one is: one pass over the records, no
    walk of the graph. Not every edge the walk follows is written (an object
    reached through a reference kind the dump leaves out, such as a class's
    internal arrays, shows only its own references), so a walk over the
    written references alone would miss some. Class objects count as
    reachable, as the loaded classes are (the dump writes no reference from
    an object to its class)."""
    reached = set(classes)
    reached.update(r[0] for r in roots)
    for _, frm, to, _ in references:
        reached.add(frm)
        reached.add(to)
    reached.discard(0)
    return reached


def _histogram(rows, classes, class_name):
    """class name -> [instances, bytes] from (class index, instances, bytes)
    rows; class objects count under java.lang.Class."""
    out = {}
    for cls, count, size in rows:
        row = out.setdefault(class_name(cls), [0, 0])
        row[0] += count
        row[1] += size
    for c in classes.values():
        row = out.setdefault("java.lang.Class", [0, 0])
        row[0] += 1
        row[1] += c.size
    return out


def _piece_size(dump, index, code, cls, n):
    """Bytes of the piece the record of an object (code, class, count or
    length) or of a class calls for; None when unknown."""
    if index in dump.classes:
        return sum(PRIMITIVE_SIZES[t] for _, t in dump.classes[index].static_prims)
    if code == 3:
        c = dump.classes.get(cls)
        return sum(PRIMITIVE_SIZES[t] for _, t in c.instance_prims) if c else None
    t = ARRAY_ELEMENT_TYPES.get(dump.class_name(cls))
    return n * PRIMITIVE_SIZES[t] if code == 5 and t else None


def piece_size(dump, index):
    """Bytes of the piece an object's record calls for."""
    code, cls, _, _, n = dump.objects.get(index, (None, 0, 0, 0, 0))
    return _piece_size(dump, index, code, cls, n)


def _check_pieces(problems, offsets, data_start, data_size, kind, size_of):
    """Adds to problems where the pieces break their order: without a gap from
    the start of the data to its end, those of instances and classes first.
    kind(index): "class", "instance", "primitive array", "object array" or
    None (no object); size_of(index): its piece's bytes, None when unknown."""
    indexes = array.array("I", itertools.compress(range(len(offsets)), offsets))
    # In offset order. The writer puts the pieces in a few runs of growing
    # offsets by index (the objects', the classes'): the runs are merged, so
    # that no list of every piece is made.
    runs = []
    start = 0
    previous = -1
    for position, offset in enumerate(map(offsets.__getitem__, indexes)):
        if offset <= previous:
            runs.append(indexes[start:position])
            start = position
        previous = offset
    runs.append(indexes[start:])
    at = data_start
    seen_array = False
    pieces = 0
    for index in (runs[0] if len(runs) == 1 else heapq.merge(*runs, key=offsets.__getitem__)):
        k = kind(index)
        if k not in ("class", "instance", "primitive array"):
            problems.append("object %d has primitive data but is %s" % (index, "an " + k if k else "no object"))
            continue
        offset = offsets[index]
        if offset != at:
            problems.append("piece of object %d at %d, expected at %d" % (index, offset, at))
        is_array = k == "primitive array"
        if seen_array and not is_array:
            problems.append("piece of object %d after a primitive array's piece" % index)
        seen_array = seen_array or is_array
        at = offset + (size_of(index) or 0)
        pieces += 1
    if pieces and at != data_start + data_size:
        problems.append("the pieces end at %d, the data at %d" % (at, data_start + data_size))


def check_pieces(dump):
    dump.check_pieces()


class _ObjectColumns:
    """The record code, class and count or length of each object, in arrays by
    object index up to the object count the file announces (as far as the
    file's size can hold that many records); an index beyond goes to a dict,
    so that a damaged count or index costs no memory."""

    def __init__(self, count, with_sizes=False):
        self.count = count
        self.codes = array.array("B")
        self.classes = array.array("I")
        self.lengths = array.array("I")
        self.with_sizes = with_sizes
        self.sizes = array.array("q")
        self.far = {}
        self.far_sizes = {}

    def set(self, index, code, cls, n, size=0):
        if 0 <= index <= self.count:
            if not self.codes:
                self.codes = array.array("B", [0]) * (self.count + 1)
                self.classes = array.array("I", [0]) * (self.count + 1)
                self.lengths = array.array("I", [0]) * (self.count + 1)
                if self.with_sizes:
                    self.sizes = array.array("q", [0]) * (self.count + 1)
            self.codes[index] = code
            self.classes[index] = cls
            self.lengths[index] = n
            if self.with_sizes:
                self.sizes[index] = size
        else:
            self.far[index] = (code, cls, n)
            self.far_sizes[index] = size

    def indexes(self):
        """The indexes that have an object."""
        return itertools.chain(itertools.compress(range(len(self.codes)), self.codes), self.far)

    def size(self, index):
        if 0 <= index < len(self.sizes):
            return self.sizes[index]
        return self.far_sizes.get(index, 0)

    def get(self, index):
        """(code, class, count or length); code 0 for no object."""
        if 0 <= index < len(self.codes):
            return self.codes[index], self.classes[index], self.lengths[index]
        return self.far.get(index, (0, 0, 0))


class HeapSummary:
    """What the command-line reader shows of a dump without --object: the
    counts, the class histogram and the order checks. Keeps a few bytes per
    object and one description per class, never the references or the
    primitive data."""

    def __init__(self, object_count=0, largest=0, reachable=False):
        """object_count: the objects the file announces, at most as many as
        its size can hold. largest: keep the indexes of that many largest
        objects; reachable: mark the objects the roots reach and keep every
        object's size (8 bytes more per object), for reachable_histogram."""
        self.classes = {}
        self.object_count = 0
        self.root_count = 0
        self.reference_count = 0
        self.allocation_count = 0
        self.by_class = {}          # class index -> [instances, bytes]
        self._objects = _ObjectColumns(object_count, with_sizes=reachable)
        self._limit = largest
        self._largest = []          # a min-heap of (size, -index) of the largest objects
        self._floor = -1            # the smallest size in _largest once it is full
        self._reachable = reachable
        self._reached = bytearray(object_count + 1) if reachable else None
        self._reached_far = set()
        self.offsets = array.array("q")
        self.data_start = 0
        self.data_size = 0
        self.string_of = lambda sid: None
        self.problems = []

    def object(self, code, index, cls, size, generation, n):
        self.object_count += 1
        row = self.by_class.get(cls)
        if row is None:
            self.by_class[cls] = [1, size]
        else:
            row[0] += 1
            row[1] += size
        self._objects.set(index, code, cls, n, size)
        if size > self._floor and self._limit:
            # Ties keep the lower index, so that two reads list the same objects.
            if len(self._largest) < self._limit:
                heapq.heappush(self._largest, (size, -index))
                if len(self._largest) == self._limit:
                    self._floor = self._largest[0][0] - 1
            else:
                heapq.heappushpop(self._largest, (size, -index))
                self._floor = self._largest[0][0] - 1

    def allocation(self, index, trn, frame):
        self.allocation_count += 1

    def klass(self, c):
        self.classes[c.index] = c

    def _reach(self, index):
        if self._reached is not None:
            if 0 < index < len(self._reached):
                self._reached[index] = 1
            elif index:
                self._reached_far.add(index)

    def root(self, record):
        self.root_count += 1
        self._reach(record[0])

    def reference(self, code, frm, to, position):
        # A reference is written only from an object the roots reach (see
        # reached_from_references): both ends are reachable.
        self.reference_count += 1
        self._reach(frm)
        self._reach(to)

    def is_reachable(self, index):
        if index in self.classes:
            return True
        if self._reached is None:
            return None
        if 0 < index < len(self._reached):
            return bool(self._reached[index])
        return index in self._reached_far

    def reachable_histogram(self):
        """class name -> [instances, bytes] of the objects the roots reach;
        None unless the summary was made with reachable."""
        if not self._reachable:
            return None
        counts = {}
        objects = self._objects
        reached, far = self._reached, self._reached_far
        n = len(reached)
        for index in itertools.compress(range(min(n, len(objects.codes))), reached):
            if objects.codes[index]:
                row = counts.setdefault(objects.classes[index], [0, 0])
                row[0] += 1
                row[1] += objects.sizes[index]
        for index in far:
            if index not in objects.far and not (0 <= index < len(objects.codes) and objects.codes[index]):
                continue
            _, cls, _ = objects.get(index)
            row = counts.setdefault(cls, [0, 0])
            row[0] += 1
            row[1] += objects.size(index)
        return _histogram(((cls, c, b) for cls, (c, b) in counts.items()), self.classes, self.class_name)

    def largest(self, limit=None):
        """The largest objects kept: [(size, index, class name, reachable or
        None when not marked)], largest first."""
        rows = sorted(self._largest, reverse=True)[:limit]
        return [(size, -neg, self.class_name(self._objects.get(-neg)[1]), self.is_reachable(-neg))
                for size, neg in rows]

    def primitive_data(self, inp, start, size):
        self.data_start, self.data_size = start, size
        inp.skip(size)

    def piece_offsets(self, offsets):
        self.offsets = offsets

    def class_name(self, class_index):
        c = self.classes.get(class_index)
        return (self.string_of(c.name_sid) or "?") if c else "?"

    def histogram(self):
        """class name -> [instances, bytes]; class objects count under java.lang.Class."""
        return _histogram(((cls, count, size) for cls, (count, size) in self.by_class.items()), self.classes,
                          self.class_name)

    def check_pieces(self):
        # One size per class: the names of array classes are looked up once.
        sizes = {}

        def kind(index):
            if index in self.classes:
                return "class"
            return OBJECT_KINDS.get(self._objects.get(index)[0])

        def size_of(index):
            if index in self.classes:
                return _piece_size(self, index, 0, 0, 0)
            code, cls, n = self._objects.get(index)
            key = (code, cls)
            if key not in sizes:
                sizes[key] = _piece_size(self, -1, code, cls, 1)
            per = sizes[key]
            return None if per is None else per * n if code == 5 else per

        _check_pieces(self.problems, self.offsets, self.data_start, self.data_size, kind, size_of)


_OBJECT = struct.Struct("<IIqiI")
_ALLOCATION = struct.Struct("<Iii")
_ROOT = struct.Struct("<IiiIii")
_REFERENCE = struct.Struct("<IIi")
_CLASS_REFERENCE = struct.Struct("<II")
_CLASS_HEAD = struct.Struct("<iIIqi")
_INT = struct.Struct("<i")
_NAMED_REF = struct.Struct("<ii")
# Offsets read per piece of the offset table.
_OFFSETS_PER_PIECE = 1 << 19


def _read_class(inp):
    """A class record, its code byte first."""
    c = HeapClass()
    c.name_sid, c.index, c.super, c.size, c.generation = _CLASS_HEAD.unpack_from(inp.take(1 + 24 + 8), 1)
    k = _INT.unpack(inp.take(4))[0]
    if k < 0:
        raise HeapFormatError("class %d: %d interfaces at offset %d" % (c.index, k, inp.pos - 4))
    c.interfaces = list(struct.unpack("<%dI" % k, inp.take(4 * k)))
    lists = []
    for kind in ("i", "i", "b", "b"):
        n = _INT.unpack(inp.take(4))[0]
        if n < 0:
            raise HeapFormatError("class %d: a field list of %d at offset %d" % (c.index, n, inp.pos - 4))
        if kind == "i":
            data = inp.take(8 * n)
            lists.append([_NAMED_REF.unpack_from(data, 8 * j) for j in range(n)])
        else:
            data = inp.take(5 * n)
            fields = [(_INT.unpack_from(data, 5 * j)[0], chr(data[5 * j + 4])) for j in range(n)]
            for j, (_, t) in enumerate(fields):
                # Every later step sizes the values by their types.
                if t not in PRIMITIVE_SIZES:
                    raise HeapFormatError("class %d: a field of type %r at offset %d"
                                          % (c.index, t, inp.pos - 5 * n + 5 * j + 4))
            lists.append(fields)
    c.static_refs, c.instance_refs, c.static_prims, c.instance_prims = lists
    return c


def _offset_table(inp, count):
    offsets = array.array("q")
    left = count
    while left > 0:
        k = min(left, _OFFSETS_PER_PIECE)
        left -= k
        piece = array.array("q")
        piece.frombytes(inp.take(8 * k))
        offsets.extend(piece)
    if sys.byteorder != "little":
        offsets.byteswap()
    return offsets


# The fixed-size records: code -> bytes, code byte included.
_FIXED_SIZES = {3: 25, 4: 25, 5: 25, 8: 13, 43: 25, 9: 13, 10: 13, 14: 13, 15: 13, 11: 9, 12: 9, 13: 9}


def walk_heap(inp, visitor):
    """Reads the records after the object-count record up to the first table
    (code '*') or the end, hands each to visitor (a HeapDump or a
    HeapSummary), and adds to visitor.problems where their order breaks the
    rules above; leaves inp before that code."""
    problems = visitor.problems
    run = 0
    last_object = None  # the object whose record came last, for its record 8
    on_object, on_allocation, on_root, on_reference = (visitor.object, visitor.allocation, visitor.root,
                                                       visitor.reference)
    sizes, runs = _FIXED_SIZES, RECORD_RUNS
    unpack_object, unpack_allocation, unpack_root = _OBJECT.unpack_from, _ALLOCATION.unpack_from, _ROOT.unpack_from
    unpack_reference, unpack_class_reference = _REFERENCE.unpack_from, _CLASS_REFERENCE.unpack_from
    while True:
        # The fixed-size records straight from the input's buffer: millions
        # of them, one Python step each.
        buf, at = inp._buf, inp._at
        limit = len(buf)
        while at < limit:
            code = buf[at]
            size = sizes.get(code)
            if size is None or at + size > limit:
                break
            this_run = runs[code] if code != 8 else run
            if this_run < run:
                problems.append("record %d at offset %d among the %s" % (code, inp._base + at, RUN_NAMES[run]))
            elif this_run > run:
                run = this_run
            previous, last_object = last_object, None
            if code <= 5:
                obj, cls, size_bytes, gen, n = unpack_object(buf, at + 1)
                on_object(code, obj, cls, size_bytes, gen, n)
                last_object = obj
            elif code == 8:
                obj, trn, frame = unpack_allocation(buf, at + 1)
                if obj != previous:
                    problems.append("allocation record of object %d at offset %d follows %s" % (
                        obj, inp._base + at, "no object record" if previous is None else "object %d" % previous))
                on_allocation(obj, trn, frame)
            elif code == 43:
                on_root(unpack_root(buf, at + 1))
            elif size == 13:
                frm, to, p = unpack_reference(buf, at + 1)
                on_reference(code, frm, to, p)
            else:
                frm, to = unpack_class_reference(buf, at + 1)
                on_reference(code, frm, to, None)
            at += size
        inp._at = at
        code = inp.peek()
        if code is None or code == 0x2A:
            break
        if code in sizes:
            inp.take(sizes[code])   # truncated when the file ends inside the record
            inp._at -= sizes[code]
            continue                # the buffer holds it now
        # A class record or the primitive data, of their own lengths.
        at = inp.pos
        this_run = runs.get(code, run)
        if this_run < run:
            problems.append("record %d at offset %d among the %s" % (code, at, RUN_NAMES[run]))
        run = max(run, this_run)
        last_object = None
        if code == 40:
            c = _read_class(inp)
            visitor.klass(c)
            last_object = c.index
        elif code == 39:
            size = struct.unpack_from("<q", inp.take(9), 1)[0]
            if size < 0:
                raise HeapFormatError("primitive data of %d bytes at offset %d" % (size, at))
            visitor.primitive_data(inp, inp.pos, size)
            count = _INT.unpack(inp.take(4))[0]
            if count < 0:
                raise HeapFormatError("an offset table of %d entries at offset %d" % (count, inp.pos - 4))
            inp.skip((8 - inp.pos % 8) % 8)
            visitor.piece_offsets(_offset_table(inp, count))
        else:
            raise HeapFormatError("unknown heap record code %d at offset %d" % (code, at))
