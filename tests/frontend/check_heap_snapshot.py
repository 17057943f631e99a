"""Reads back the snapshot with an object-storage tail that HeapStorageTest
wrote: the object-count record carries the storage's object count and the
storage arrays follow the tables."""
import sys

import cvpsnapshot

snap = cvpsnapshot.read_snapshot(sys.argv[1] + "/storage.snap")
plain = cvpsnapshot.read_snapshot(sys.argv[1] + "/plain.snap")
failures = []
if snap.object_counts != (8, 0, 0):
    failures.append("object counts: expected (8, 0, 0) but got %r" % (snap.object_counts,))
if not snap.has_storage_arrays:
    failures.append("no storage arrays after the tables")
if plain.object_counts is not None or plain.has_storage_arrays:
    failures.append("a snapshot without a storage carries storage records")
for f in failures:
    print("FAILED:", f)
print("check_heap_snapshot: %d failed" % len(failures))
sys.exit(1 if failures else 0)
