"""Reads back the snapshot that SnapshotTest wrote through the natives."""
import sys

import cvpsnapshot

snap = cvpsnapshot.read_snapshot(sys.argv[1] + "/front-end.snap")
failures = []


def equal(what, expected, actual):
    if expected != actual:
        failures.append("%s: expected %r but got %r" % (what, expected, actual))


equal("db time", 1234567890, snap.db_time)
equal("session", "Sitzung \u00e4", snap.session)
equal("strings", {1: "Main", 2: "run", 3: "()V", 4: "Sitzung \u00e4 \u4e2d"},
      {sid: snap.string(sid) for sid in snap.table("string")})
equal("method", "Main.run()V", snap.method_name(5))
equal("frame rows (only stamped ones)", [1], sorted(snap.table("frame")))
equal("frame 1 method", 5, snap.table("frame")[1]["method"])
ut = snap.user_tables.get(32)
equal("user table description", "Probe\n3\ntext\n2\nsize\n1\nthread\n0\n", ut and ut.description)
equal("user table rows", {0: {"stamp": 1, "text": 4, "size": (1 << 40) + 3, "thread": -7}}, snap.table(32))
tele = snap.table("tele").get(0, {})
equal("tele columns", [c * 10 for c in range(17)], [tele.get("c%d" % i) for i in range(1, 18)])
equal("property", (1, 9), (snap.table("properties")[3]["nameSid"], snap.table("properties")[3]["value"]))

for f in failures:
    print("FAILED:", f)
print("check_snapshot: %d failed" % len(failures))
sys.exit(1 if failures else 0)
