"""A small reader of the JVM's own heap dumps (HPROF 1.0.2), for checking the
agent's heap dump against them.  Reads what the checks need: class names,
class dumps (super, static fields, instance field names and types), instance
field bytes, object and primitive arrays, roots, stack traces and frames.
Big-endian throughout; identifiers are id_size bytes."""

import struct

BASIC_TYPES = {2: ("L", None), 4: ("Z", ">B"), 5: ("C", ">H"), 6: ("F", ">f"), 7: ("D", ">d"),
               8: ("B", ">b"), 9: ("S", ">h"), 10: ("I", ">i"), 11: ("J", ">q")}
SIZES = {4: 1, 5: 2, 6: 4, 7: 8, 8: 1, 9: 2, 10: 4, 11: 8}


class HprofClass:
    def __init__(self, cid, super_id, loader):
        self.id = cid
        self.super = super_id
        self.loader = loader
        self.statics = []   # (name, type letter, value)
        self.fields = []    # (name, basic type)
        self.name = None


class Hprof:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        end = data.index(b"\0")
        if not data[:end].startswith(b"JAVA PROFILE"):
            raise ValueError("not an HPROF file")
        self.id_size = struct.unpack_from(">I", data, end + 1)[0]
        self.strings = {}
        self.class_names = {}   # class id -> name with '/' separators
        self.classes = {}       # class id -> HprofClass
        self.instances = {}     # id -> (class id, field bytes)
        self.obj_arrays = {}    # id -> (array class id, element ids)
        self.prim_arrays = {}   # id -> (type letter, values)
        self.roots = []         # (kind, object id, thread serial, frame number)
        self.frames = {}        # frame id -> method name
        self.traces = {}        # trace serial -> (thread serial, [frame ids])
        self.thread_objects = {}  # thread serial -> thread object id
        self._fmt_id = ">Q" if self.id_size == 8 else ">I"
        self._parse(data, end + 1 + 12)

    def _id(self, data, pos):
        return struct.unpack_from(self._fmt_id, data, pos)[0]

    def _parse(self, data, pos):
        n = len(data)
        ids = self.id_size
        while pos < n:
            tag = data[pos]
            length = struct.unpack_from(">I", data, pos + 5)[0]
            body = pos + 9
            if tag == 0x01:
                self.strings[self._id(data, body)] = data[body + ids:body + length].decode("utf-8", "replace")
            elif tag == 0x02:
                cid = self._id(data, body + 4)
                self.class_names[cid] = self.strings.get(self._id(data, body + 8 + ids), "?")
            elif tag == 0x04:
                self.frames[self._id(data, body)] = self.strings.get(self._id(data, body + ids), "?")
            elif tag == 0x05:
                serial, thread, count = struct.unpack_from(">III", data, body)
                self.traces[serial] = (thread, [self._id(data, body + 12 + i * ids) for i in range(count)])
            elif tag in (0x0C, 0x1C):
                self._heap(data, body, body + length)
            pos = body + length
        for cid, c in self.classes.items():
            c.name = self.class_names.get(cid)

    def _value(self, data, pos, t):
        if t == 2:
            return self._id(data, pos), self.id_size
        return struct.unpack_from(BASIC_TYPES[t][1], data, pos)[0], SIZES[t]

    def _heap(self, data, pos, end):
        ids = self.id_size
        fixed = {0xFF: ids, 0x01: 2 * ids, 0x02: ids + 8, 0x03: ids + 8, 0x04: ids + 4, 0x05: ids,
                 0x06: ids + 4, 0x07: ids, 0x08: ids + 8}
        while pos < end:
            sub = data[pos]
            pos += 1
            if sub in fixed:
                oid = self._id(data, pos)
                serial = frame = None
                if sub in (0x02, 0x03):
                    serial, frame = struct.unpack_from(">Ii", data, pos + ids)
                elif sub == 0x08:
                    serial = struct.unpack_from(">I", data, pos + ids)[0]
                    self.thread_objects[serial] = oid
                elif sub in (0x04, 0x06):
                    serial = struct.unpack_from(">I", data, pos + ids)[0]
                self.roots.append((sub, oid, serial, frame))
                pos += fixed[sub]
            elif sub == 0x20:
                cid = self._id(data, pos)
                c = HprofClass(cid, self._id(data, pos + 4 + ids), self._id(data, pos + 4 + 2 * ids))
                pos += 4 + 7 * ids + 4
                count = struct.unpack_from(">H", data, pos)[0]
                pos += 2
                for _ in range(count):
                    t = data[pos + 2]
                    pos += 3 + self._value(data, pos + 3, t)[1]
                count = struct.unpack_from(">H", data, pos)[0]
                pos += 2
                for _ in range(count):
                    name = self.strings.get(self._id(data, pos), "?")
                    t = data[pos + ids]
                    value, size = self._value(data, pos + ids + 1, t)
                    c.statics.append((name, BASIC_TYPES[t][0], value))
                    pos += ids + 1 + size
                count = struct.unpack_from(">H", data, pos)[0]
                pos += 2
                for _ in range(count):
                    c.fields.append((self.strings.get(self._id(data, pos), "?"), data[pos + ids]))
                    pos += ids + 1
                self.classes[cid] = c
            elif sub == 0x21:
                oid = self._id(data, pos)
                cid = self._id(data, pos + 4 + ids)
                size = struct.unpack_from(">I", data, pos + 4 + 2 * ids)[0]
                start = pos + 8 + 2 * ids
                self.instances[oid] = (cid, data[start:start + size])
                pos = start + size
            elif sub == 0x22:
                oid = self._id(data, pos)
                count = struct.unpack_from(">I", data, pos + 4 + ids)[0]
                acid = self._id(data, pos + 8 + ids)
                start = pos + 8 + 2 * ids
                self.obj_arrays[oid] = (acid, [self._id(data, start + i * ids) for i in range(count)])
                pos = start + count * ids
            elif sub == 0x23:
                oid = self._id(data, pos)
                count = struct.unpack_from(">I", data, pos + 4 + ids)[0]
                t = data[pos + 8 + ids]
                start = pos + 9 + ids
                letter, fmt = BASIC_TYPES[t]
                values = list(struct.unpack_from(">%d%s" % (count, fmt[1]), data, start))
                self.prim_arrays[oid] = (letter, values)
                pos = start + count * SIZES[t]
            else:
                raise ValueError("unknown heap sub-record 0x%x" % sub)

    # --- queries ---

    def class_name(self, oid):
        if oid in self.instances:
            return self.classes[self.instances[oid][0]].name
        return None

    def fields_list(self, oid):
        """(name, value) of an instance's fields: the class's own first, then its
        superclass's, as HPROF lays them out."""
        cid, raw = self.instances[oid]
        out = []
        pos = 0
        while cid:
            c = self.classes[cid]
            for name, t in c.fields:
                value, size = self._value(raw, pos, t)
                if t == 4:
                    value = bool(value)
                out.append((name, value))
                pos += size
            cid = c.super
        return out

    def instances_of(self, name):
        cids = {cid for cid, c in self.classes.items() if c.name == name}
        return [oid for oid, (cid, _) in self.instances.items() if cid in cids]

    def class_by_name(self, name):
        for c in self.classes.values():
            if c.name == name:
                return c
        return None

    def string_value(self, oid):
        fields = dict(self.fields_list(oid))
        value = fields.get("value")
        if not value:
            return None
        letter, raw = self.prim_arrays[value]
        if letter == "C":
            return "".join(chr(ch) for ch in raw)
        data = bytes(b & 0xFF for b in raw)
        return data.decode("latin-1") if fields.get("coder", 0) == 0 else data.decode("utf-16-le")
