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
"""

import struct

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

    # --- names ---

    def class_name(self, class_index):
        c = self.classes.get(class_index)
        return (self.string_of(c.name_sid) or "?") if c else "?"

    def name(self, sid):
        return self.string_of(sid) or ""

    # --- queries ---

    def histogram(self):
        """class name -> [instances, bytes]; class objects count under java.lang.Class."""
        out = {}
        for code, cls, size, _, _ in self.objects.values():
            row = out.setdefault(self.class_name(cls), [0, 0])
            row[0] += 1
            row[1] += size
        for c in self.classes.values():
            row = out.setdefault("java.lang.Class", [0, 0])
            row[0] += 1
            row[1] += c.size
        return out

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


def piece_size(dump, index):
    """Bytes of the piece an object's record calls for."""
    if index in dump.classes:
        return sum(PRIMITIVE_SIZES[t] for _, t in dump.classes[index].static_prims)
    code, cls, _, _, n = dump.objects[index]
    if code == 3:
        c = dump.classes.get(cls)
        return sum(PRIMITIVE_SIZES[t] for _, t in c.instance_prims) if c else None
    t = ARRAY_ELEMENT_TYPES.get(dump.class_name(cls))
    return n * PRIMITIVE_SIZES[t] if code == 5 and t else None


def check_pieces(dump):
    """Adds to dump.problems where the pieces break their order; once the
    class names can be resolved."""
    pieces = []
    for index, offset in enumerate(dump.offsets):
        if not offset:
            continue
        if index in dump.classes:
            is_array = False
        elif index in dump.objects and dump.objects[index][0] in (3, 5):
            is_array = dump.objects[index][0] == 5
        else:
            what = "an object array" if index in dump.objects else "no object"
            dump.problems.append("object %d has primitive data but is %s" % (index, what))
            continue
        pieces.append((offset, index, is_array, piece_size(dump, index)))
    pieces.sort()
    at = dump.data_start
    seen_array = False
    for offset, index, is_array, size in pieces:
        if offset != at:
            dump.problems.append("piece of object %d at %d, expected at %d" % (index, offset, at))
        if seen_array and not is_array:
            dump.problems.append("piece of object %d after a primitive array's piece" % index)
        seen_array = seen_array or is_array
        at = offset + (size or 0)
    if pieces and at != dump.data_start + len(dump.data):
        dump.problems.append("the pieces end at %d, the data at %d" % (at, dump.data_start + len(dump.data)))


def read_heap(inp, dump, string_of):
    """Reads the records after the object-count record until the first table
    (code '*') or the end; leaves inp before that code."""
    data = inp.data
    pos = inp.pos
    end = len(data)
    dump.string_of = string_of
    u = struct.unpack_from
    objects = dump.objects
    refs = dump.references
    run = 0
    last_object = None  # the object whose record came last, for its record 8
    while pos < end:
        code = data[pos]
        this_run = RECORD_RUNS.get(code, run)
        if this_run < run:
            dump.problems.append("record %d at offset %d among the %s" % (code, pos, RUN_NAMES[run]))
        run = max(run, this_run)
        previous, last_object = last_object, None
        if code in (3, 4, 5):
            obj, cls, size, gen, n = u("<IIqiI", data, pos + 1)
            objects[obj] = (code, cls, size, gen, n)
            last_object = obj
            pos += 25
        elif code == 8:
            obj, trn, frame = u("<Iii", data, pos + 1)
            if obj != previous:
                dump.problems.append("allocation record of object %d at offset %d follows %s" % (
                    obj, pos, "no object record" if previous is None else "object %d" % previous))
            dump.allocations[obj] = (trn, frame)
            pos += 13
        elif code == 40:
            c = HeapClass()
            c.name_sid, c.index, c.super, c.size, c.generation = u("<iIIqi", data, pos + 1)
            pos += 1 + 24 + 8
            k = u("<i", data, pos)[0]
            c.interfaces = list(u("<%dI" % k, data, pos + 4))
            pos += 4 + 4 * k
            lists = []
            for kind in ("i", "i", "b", "b"):
                n = u("<i", data, pos)[0]
                pos += 4
                entries = []
                for _ in range(n):
                    if kind == "i":
                        entries.append(u("<ii", data, pos))
                        pos += 8
                    else:
                        entries.append((u("<i", data, pos)[0], chr(data[pos + 4])))
                        pos += 5
                lists.append(entries)
            c.static_refs, c.instance_refs, c.static_prims, c.instance_prims = lists
            dump.classes[c.index] = c
            last_object = c.index
        elif code == 43:
            dump.roots.append(u("<IiiIii", data, pos + 1))
            pos += 25
        elif code in (9, 10, 14, 15):
            frm, to, p = u("<IIi", data, pos + 1)
            refs.append((code, frm, to, p))
            pos += 13
        elif code in (11, 12, 13):
            frm, to = u("<II", data, pos + 1)
            refs.append((code, frm, to, None))
            pos += 9
        elif code == 39:
            size = u("<q", data, pos + 1)[0]
            dump.data_start = pos + 9
            dump.data = data[pos + 9:pos + 9 + size]
            pos += 9 + size
            count = u("<i", data, pos)[0]
            pos += 4
            while pos % 8:
                pos += 1
            dump.offsets = list(u("<%dq" % count, data, pos))
            pos += 8 * count
        elif code == 0x2A:
            break
        else:
            raise HeapFormatError("unknown heap record code %d at offset %d" % (code, pos))
    if pos > end:
        raise HeapFormatError("heap dump truncated")
    inp.pos = pos
