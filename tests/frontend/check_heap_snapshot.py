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
arrays = snap.storage_arrays
if len(arrays) != 13:
    failures.append("storage arrays: expected 13 but got %d" % len(arrays))
else:
    # Shallow sizes ("ss", the fourth array) as HeapStorageTest created them;
    # slots never written read the default -1.
    ss = arrays[3].get(0, [])
    expected = [-1, 500, 24, 16, 16, 8, 32, 40, 12]
    if ss[:9] != expected:
        failures.append("shallow sizes: expected %r but got %r" % (expected, ss[:9]))
    # Starts and counts of the reference runs: one record from 0, of the 18
    # elements (in-memory storage) or of a whole file page whose elements
    # past them are 0 (file-backed storage).
    sc = arrays[0].get(0, [])
    if len(sc) < 18 or any(sc[18:]) or sc[2 * 6 + 1] != 2:
        failures.append("reference runs: %r" % (sc,))
if plain.object_counts is not None or plain.has_storage_arrays:
    failures.append("a snapshot without a storage carries storage records")
for f in failures:
    print("FAILED:", f)
print("check_heap_snapshot: %d failed" % len(failures))
sys.exit(1 if failures else 0)
