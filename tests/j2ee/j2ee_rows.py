"""Reading the "j2ee" rows of a snapshot for the J2EE end-to-end tests."""

import os
import sys


def load_reader(reader_dir):
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    return cvpsnapshot


class J2EERows:
    """The present "j2ee" rows of a snapshot, with their texts, frame paths
    and thread names."""

    def __init__(self, snap):
        self.snap = snap
        self.frames = snap.tables.get(8, {})
        trn_names = {t["trn"]: t["name"] for t in snap.threads()}
        self.rows = []
        for rid, row in sorted(snap.table("j2ee").items()):
            if row["stamp"] <= 0:
                continue
            self.rows.append({
                "id": rid,
                "text": snap.string(row["textSid"]),
                "type": row["type"],
                "count": row["count"],
                "time": row["time"],
                "frame": row["frame"],
                "method": self.method(row["frame"]),
                "path": self.path(row["frame"]),
                "thread": trn_names.get(row["trn"], "<trn %d>" % row["trn"]),
            })

    def method(self, frame):
        row = self.frames.get(frame)
        return self.snap.method_name(row["method"]) if row else "<frame %d>" % frame

    def path(self, frame):
        """Frame ids from the frame up to (not including) the root."""
        out = []
        while frame and frame in self.frames and len(out) < 4096:
            out.append(frame)
            frame = self.frames[frame]["parent"]
        return out

    def find(self, text=None, method=None, type_=None):
        """Rows whose text equals text (None: any; "" also matches no text),
        whose frame's method name contains method, of J2EE method type_."""
        out = []
        for r in self.rows:
            if text is not None and (r["text"] or "") != text:
                continue
            if method is not None and method not in r["method"]:
                continue
            if type_ is not None and r["type"] != type_:
                continue
            out.append(r)
        return out

    def total(self, **kw):
        return sum(r["count"] for r in self.find(**kw))

    def nested(self, inner, outer):
        """Whether row inner was made at a frame below the frame of row outer."""
        return outer["frame"] in inner["path"][1:]

    def dump(self):
        return "\n".join("  %-40r type %d count %d time %d at %s [%s]" % (
            r["text"], r["type"], r["count"], r["time"], r["method"], r["thread"]) for r in self.rows)


def read_properties(path):
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line:
                k, v = line.split("=", 1)
                out[k] = v
    return out
