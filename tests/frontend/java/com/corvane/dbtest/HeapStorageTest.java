package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.util.Arrays;

/**
 * A heap graph filled through the object-storage natives, analysed
 * (back references, dominators, retained sizes and sets), written as the
 * tail of a front-end snapshot and loaded back in bulk into a second
 * storage, which must read the same; then every kind of bad input, which
 * must come back as a RuntimeException.
 */
public final class HeapStorageTest {
  // Objects: 1 class, 2 root holder (refs 3, 4), 3 node (refs 5), 4 node
  // (refs 5, 6), 5 shared leaf, 6 array (refs 7), 7 leaf, 8 garbage (refs 7).
  private static final int N = 8;

  public static void main(String[] args) {
    Check.run("HeapStorageTest", HeapStorageTest::test);
  }

  private static int[] allBits(int objects) {
    int[] bits = new int[objects / 32 + 1];
    Arrays.fill(bits, -1);
    return bits;
  }

  private static long fill(String tempDir) {
    long s = osNcreate(N, true, tempDir);
    isTrue("storage made", s != 0);
    isTrue("class", osNcreateClassImpl(s, 1, 1, 500, 0));
    isTrue("holder", osNcreateObjectImpl(s, 2, 1, 1, 24, 2));
    isTrue("node 3", osNcreateObjectImpl(s, 3, 1, 1, 16, 1));
    isTrue("node 4", osNcreateObjectImpl(s, 4, 1, 2, 16, 2));
    isTrue("leaf 5", osNcreateObjectImpl(s, 5, 1, 2, 8, 0));
    isTrue("array 6", osNcreateObjectArrayImpl(s, 6, 1, 2, 32, 1));
    isTrue("leaf 7", osNcreatePrimArrayImpl(s, 7, 1, 10, 40, 3));
    isTrue("garbage 8", osNcreateObjectImpl(s, 8, 1, 3, 12, 1));
    int[][] refs = {{2, 3, 1}, {2, 4, 2}, {3, 5, 1}, {4, 5, 1}, {4, 6, 2}, {6, 7, 1}, {8, 7, 1}};
    for (int[] r : refs) {
      osNsetRefImpl(s, r[0], r[1], r[2]);
    }
    osNsetAllocatorImpl(s, 3, 77, 5);
    osNsetMetaImpl(s, 4, (1L << 35) + 9, 123);
    osNsetPrimitiveDataPositionImpl(s, 7, (1L << 33) + 1);
    osNsetOIDHighPartImpl(s, 6, 0x7f);
    return s;
  }

  private static void test() throws IOException {
    File dir = new File(System.getProperty("cvp.workdir"));
    dir.mkdirs();
    long s = fill(dir.getPath());

    equal("ref count of the array", 2, osNgetRefCountImpl(s, 6));
    equal("class slot", 1, osNgetRefImpl(s, 6, 0));
    equal("array length", 10, osNgetArrayLengthImpl(s, 7));
    equal("array length of an instance", -1, osNgetArrayLengthImpl(s, 3));
    equal("meta position", (1L << 35) + 9, osNgetMetaPositionImpl(s, 4));
    equal("meta length", 123, osNgetMetaLengthImpl(s, 4));
    equal("allocator frame", 77, osNgetAllocatorFrameImpl(s, 3));
    equal("allocator thread", 5, osNgetAllocatorTRNImpl(s, 3));
    equal("allocator thread unset", -1, osNgetAllocatorTRNImpl(s, 4));
    equal("generation", 3, osNgetGenerationImpl(s, 7));

    // The class object is left out of the analysis, as front ends do.
    int[] include = allBits(N);
    include[0] &= ~(1 << 1);
    int[] counters = new int[N + 1];
    isTrue("back references", osNcomputeBRTImpl(s, include, counters));
    equal("counters untouched", 0, Arrays.stream(counters).filter(c -> c != 0).count());
    isTrue("dominators", osNcomputeDominatorsAndRetainedSizesImpl(s, new int[] {2}, include));
    int[] expectedIdom = {0, 0, 0, 2, 2, 2, 4, 6, 0};
    long[] expectedRetained = {0, 500, 24 + 16 + 16 + 8 + 32 + 40, 16, 16 + 32 + 40, 8, 32 + 40, 40, 12};
    for (int o = 1; o <= N; o++) {
      equal("dominator of " + o, expectedIdom[o], osNgetDominatorImpl(s, o));
      equal("retained size of " + o, expectedRetained[o], osNgetRetainedSizeImpl(s, o));
    }
    refuses("second dominator run", "withWorkspace",
            () -> osNcomputeDominatorsAndRetainedSizesImpl(s, new int[] {2}, include));

    int[] bits = new int[1];
    isTrue("reachable from 4", f(s, new int[] {4}, bits));
    equal("marked 1 4 5 6 7", (1 << 1) | (1 << 4) | (1 << 5) | (1 << 6) | (1 << 7), bits[0]);
    equal("their sizes", 500 + 16 + 8 + 32 + 40, s1(s, bits));
    int[] result = new int[1];
    isTrue("retained set of 4", f0(s, null, new int[] {9, 4}, 1, 2, new int[] {2}, allBits(N), result));
    equal("retained set of 4", (1 << 4) | (1 << 6) | (1 << 7 /* 8 is garbage: also retained */) | (1 << 8),
          result[0] & 0x1ff);

    // The snapshot with the storage as its tail: the same database without
    // the storage tells where the tables end.
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    dbNsetStringImpl(db, 1, "x");
    File plain = new File(dir, "plain.snap");
    File withStorage = new File(dir, "storage.snap");
    equal("plain written", null, dbNwriteSnapshotImpl(db, 0, plain.getPath(), 0, 5, "heap"));
    equal("length outside writing", 0, getIndexFileFullLength());
    equal("with storage written", null, dbNwriteSnapshotImpl(db, s, withStorage.getPath(), 0, 5, "heap"));
    equal("length after writing", 0, getIndexFileFullLength());
    refuses("unknown storage", "Unknown object storage: 5",
            () -> dbNwriteSnapshotImpl(db, 5, withStorage.getPath(), 0, 5, "heap"));
    dbNdeleteNativeDatabaseImpl(db);

    ByteBuffer file = ByteBuffer.wrap(Files.readAllBytes(withStorage.toPath())).order(ByteOrder.LITTLE_ENDIAN);
    int tail = (int) plain.length() + 13;
    equal("tail code", 44, file.get(tail));
    equal("array count", 13, file.getInt(tail + 1));
    long copy = osNcreate(N, false, dir.getPath());
    file.position(tail + 5);
    for (int kind = 0; kind < 13; kind++) {
      for (;;) {
        int first = file.getInt();
        int end = file.getInt();
        if (first == -1 && end == -1) {
          break;
        }
        int[] chunk = new int[end - first];
        file.asIntBuffer().get(chunk);
        file.position(file.position() + 4 * chunk.length);
        isTrue("load kind " + kind, osNreadArrayImpl(copy, kind, chunk, first, end));
      }
    }
    equal("tail ends the file", file.capacity(), file.position());
    for (int o = 1; o <= N; o++) {
      equal("copy ref count " + o, osNgetRefCountImpl(s, o), osNgetRefCountImpl(copy, o));
      for (int k = 0; k < osNgetRefCountImpl(s, o); k++) {
        equal("copy ref " + o + "/" + k, osNgetRefImpl(s, o, k), osNgetRefImpl(copy, o, k));
      }
      equal("copy dominator " + o, osNgetDominatorImpl(s, o), osNgetDominatorImpl(copy, o));
      equal("copy size " + o, osNgetSizeImpl(s, o), osNgetSizeImpl(copy, o));
      equal("copy retained " + o, osNgetRetainedSizeImpl(s, o), osNgetRetainedSizeImpl(copy, o));
      equal("copy generation " + o, osNgetGenerationImpl(s, o), osNgetGenerationImpl(copy, o));
      equal("copy frame " + o, osNgetAllocatorFrameImpl(s, o), osNgetAllocatorFrameImpl(copy, o));
      equal("copy thread " + o, osNgetAllocatorTRNImpl(s, o), osNgetAllocatorTRNImpl(copy, o));
      equal("copy meta " + o, osNgetMetaPositionImpl(s, o), osNgetMetaPositionImpl(copy, o));
      equal("copy meta length " + o, osNgetMetaLengthImpl(s, o), osNgetMetaLengthImpl(copy, o));
      equal("copy array length " + o, osNgetArrayLengthImpl(s, o), osNgetArrayLengthImpl(copy, o));
      equal("copy data position " + o, osNgetPrimitiveDataPositionImpl(s, o),
            osNgetPrimitiveDataPositionImpl(copy, o));
      equal("copy id high part " + o, osNgetOIDHighPartImpl(s, o), osNgetOIDHighPartImpl(copy, o));
    }

    long blank = osNcreate(N, false, dir.getPath());
    badInput(s, blank);
    overlappingRuns(dir.getPath());
    osNdelete(blank);
    osNdelete(copy);
    osNdelete(s);
    osNdelete(0);
    refuses("deleted storage", "Unknown object storage: " + s, () -> osNgetSizeImpl(s, 1));
    objectIds();
  }

  private static void badInput(long s, long fresh) {
    int[] shortBits = new int[0];
    long unprepared = osNcreate(N, true, "/tmp");
    refusesAll(
        refusal("storage 0", "Object storage is null: 0", () -> osNgetSizeImpl(0, 1)),
        refusal("forged storage", "Unknown object storage: 12345", () -> osNgetSizeImpl(12345, 1)),
        refusal("no objects", "objectCount > 0 (0, 0)", () -> osNcreate(0, true, "/tmp")),
        refusal("negative count", "objectCount > 0 (-3, 0)", () -> osNcreate(-3, true, "/tmp")),
        refusal("index 0", "index > 0 (0, 0)", () -> osNcreateObjectImpl(s, 0, 1, 0, 8, 0)),
        refusal("index past the end", "index < myObjectCount (9, 9)", () -> osNcreateObjectImpl(s, 9, 1, 0, 8, 0)),
        refusal("getter index", "index < myObjectCount (100, 9)", () -> osNgetRetainedSizeImpl(s, 100)),
        refusal("setter index", "index > 0 (-1, 0)", () -> osNsetSizeImpl(s, -1, 5)),
        refusal("slot past the run", "slot < refCount (2, 2)", () -> osNgetRefImpl(s, 6, 2)),
        refusal("negative slot", "slot >= 0 (-1, 0)", () -> osNsetRefImpl(s, 6, 1, -1)),
        refusal("reference past the end", "value < myObjectCount (9, 9)", () -> osNsetRefImpl(s, 6, 9, 1)),
        refusal("negative field count", "fieldRefCount >= 0 (-1, 0)", () -> osNcreateObjectImpl(fresh, 1, 0, 0, 8, -2)),
        refusal("class past the end", "classIndex < myObjectCount (50, 9)",
                () -> osNcreateObjectImpl(fresh, 1, 50, 0, 8, 0)),
        refusal("slot range overflow", "slots < 2147483648 (2147483647, 0)",
                () -> osNcreateObjectArrayImpl(fresh, 1, 0, 0, 8, Integer.MAX_VALUE)),
        refusal("bulk reference past the end", "ref < myObjectCount (99, 9)",
                () -> osNreadArrayImpl(fresh, 1, new int[] {99}, 0, 1)),
        refusal("bulk negative start", "start >= 0 (-4, 0)",
                () -> osNreadArrayImpl(fresh, 0, new int[] {-4, 1}, 2, 4)),
        refusal("bulk range", "to - from <= chunk.length (3, 1)",
                () -> osNreadArrayImpl(fresh, 3, new int[] {1}, 0, 3)),
        refusal("bulk null chunk", "chunk != null", () -> osNreadArrayImpl(fresh, 3, null, 0, 0)),
        refusal("short include bits", "includeBits.length >= 1 (0, 1)",
                () -> osNcomputeBRTImpl(fresh, shortBits, new int[9])),
        refusal("short counters", "counters.length >= myObjectCount (2, 9)",
                () -> osNcomputeBRTImpl(fresh, allBits(8), new int[2])),
        refusal("dominators without back references", "myBackRefTable != null",
                () -> osNcomputeDominatorsAndRetainedSizesImpl(unprepared, new int[] {1}, allBits(8))),
        refusal("dominators without workspace", "withWorkspace",
                () -> osNcomputeDominatorsAndRetainedSizesImpl(fresh, new int[] {1}, allBits(8))),
        refusal("object 0 to mark", "object > 0 (0, 0)", () -> f(s, new int[] {0}, new int[1])),
        refusal("short bit field", "bitField.length >= 1 (0, 1)", () -> s1(s, shortBits)),
        refusal("neither set form", "setBits != null || setList != null",
                () -> f0(s, null, null, 0, 0, new int[0], allBits(8), new int[1])),
        refusal("set list range", "from <= to <= setList.length (0, 5)",
                () -> f0(s, null, new int[] {1}, 0, 5, new int[0], allBits(8), new int[1])),
        refusal("root past the end", "root < myObjectCount (10, 9)",
                () -> f0(s, null, new int[] {1}, 0, 1, new int[] {10}, allBits(8), new int[1])));
    osNdelete(unprepared);
    isTrue("kind 13", !osNreadArrayImpl(fresh, 13, new int[1], 0, 1));
    isTrue("kind -1", !osNreadArrayImpl(fresh, -1, new int[1], 0, 1));
    isTrue("empty range", osNreadArrayImpl(fresh, 3, new int[0], 4, 4));
    isTrue("sizes with a default in between", osNreadArrayImpl(fresh, 3, new int[] {5, -1, 7}, 6, 9));
    equal("loaded size 6", 5, osNgetSizeImpl(fresh, 6));
    equal("default size 7", -1, osNgetSizeImpl(fresh, 7));
    equal("loaded size 8", 7, osNgetSizeImpl(fresh, 8));
  }

  /**
   * Runs loaded in bulk that share their slots: 70000 objects on the same
   * 32768 slots stand for more references than an int counts, which the
   * back references are built from. Refused before any work.
   */
  private static void overlappingRuns(String tempDir) {
    int objects = 70_000;
    int run = 32_768;
    long s = osNcreate(objects, true, tempDir);
    int[] startsCounts = new int[2 * (objects + 1)];
    for (int o = 1; o <= objects; o++) {
      startsCounts[2 * o + 1] = run;
    }
    isTrue("runs loaded", osNreadArrayImpl(s, 0, startsCounts, 0, startsCounts.length));
    int[] refs = new int[run];
    Arrays.fill(refs, 1);
    isTrue("slots loaded", osNreadArrayImpl(s, 1, refs, 0, run));
    refuses("overlapping runs", "reference runs are disjoint and within the slots (2, 0)",
            () -> osNcomputeBRTImpl(s, allBits(objects + 1), new int[objects + 1]));
    osNdelete(s);
  }

  private static void objectIds() {
    long p = createOIDProcessor(false, 3);
    processOIDs(p, new long[] {7, -1}, 2);
    processOIDs(p, new long[] {(1L << 32) + 3, 99}, 1);
    refuses("too many ids", "count <= capacity - appended (1, 0)", () -> processOIDs(p, new long[] {1}, 1));
    refuses("count past the array", "count <= oids.length (2, 1)", () -> processOIDs(p, new long[] {1}, 2));
    convertOIDsToIndices(p);
    equal("rank of -1", 1, getIndex(p, -1));
    equal("rank of 3", 2, getIndex(p, 3));
    equal("rank of 7", 3, getIndex(p, 7));
    equal("absent id", 0, getIndex(p, 8));
    deleteOIDProcessor(p);
    deleteOIDProcessor(0);
    refuses("deleted processor", "Unknown OID processor: " + p, () -> getIndex(p, 7));
    refuses("negative capacity", "capacity >= 0 (-1, 0)", () -> createOIDProcessor(true, -1));
    long wide = createOIDProcessor(true, 2);
    processOIDs(wide, new long[] {(1L << 40), 5}, 2);
    convertOIDsToIndices(wide);
    equal("wide rank", 2, getIndex(wide, 1L << 40));
    deleteOIDProcessor(wide);
  }
}
