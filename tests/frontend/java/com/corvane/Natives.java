package com.corvane;

/**
 * The natives of the front end's class as the library exports them
 * ("Java_com_corvane_Natives_..."): the database natives, the heap-snapshot
 * object storage and its analysis, process discovery and the host questions. The test run passes the library's path in the
 * system property "cvp.library".
 */
public final class Natives {
  static {
    String path = System.getProperty("cvp.library");
    if (path == null) {
      throw new IllegalStateException("system property cvp.library (path of libcvpagent.so) is not set");
    }
    System.load(path);
  }

  private Natives() {
  }

  // Database objects
  public static native long dbNcreateNativeDatabaseImpl(int telemetryLimit, int probeTableLengthLimit);
  public static native void dbNdeleteNativeDatabaseImpl(long db);
  public static native String dbNgetDatabaseStatisticsImpl(long db);
  public static native String dbNwriteSnapshotImpl(long db, long objectStorage, String path, long flags,
                                                   long createdTime, String sessionName);

  // Typed fields of built-in tables
  public static native int dbNgetIntFieldImpl(long db, int fieldID, int recordIndex);
  public static native void dbNsetIntFieldImpl(long db, int fieldID, int recordIndex, int value);
  public static native long dbNgetLongFieldImpl(long db, int fieldID, int recordIndex);
  public static native void dbNsetLongFieldImpl(long db, int fieldID, int recordIndex, long value);

  // User tables
  public static native int dbNcreateUserTableImpl(long db, String description);
  public static native int dbNgetUserTableIntColumnImpl(long db, int table, int recordIndex, int columnIndex);
  public static native void dbNsetUserTableIntColumnImpl(long db, int table, int recordIndex, int columnIndex, int value);
  public static native long dbNgetUserTableLongColumnImpl(long db, int table, int recordIndex, int columnIndex);
  public static native void dbNsetUserTableLongColumnImpl(long db, int table, int recordIndex, int columnIndex, long value);
  public static native int dbNgetUserTableStringColumnImpl(long db, int table, int recordIndex, int columnIndex);
  public static native void dbNsetUserTableStringColumnImpl(long db, int table, int recordIndex, int columnIndex, int stringId);
  public static native int dbNgetUserTableForeignKeyColumnImpl(long db, int table, int recordIndex, int columnIndex);
  public static native void dbNsetUserTableForeignKeyColumnImpl(long db, int table, int recordIndex, int columnIndex, int value);

  // Strings
  public static native String dbNgetStringImpl(long db, int stringId);
  public static native void dbNsetStringImpl(long db, int stringId, String text);
  public static native int dbNgetStrIDImpl(long db, String text, boolean create);

  // Tables by id
  public static native int dbNgetTableCapacityImpl(long db, int table);
  public static native int dbNgetTableMinIndexImpl(long db, int table);
  public static native int dbNgetRecordModificationStampImpl(long db, int table, int recordIndex);
  public static native void dbNsetRecordModificationStampImpl(long db, int table, int recordIndex, int stamp);
  public static native void dbNclearTableImpl(long db, int table);
  public static native int dbNgetNextIndexFromPoolImpl(long db, int table);

  // Thread-frame rows and index
  public static native int dbNgetTFIThreadIndexForTFIImpl(long db, int tfi);
  public static native void dbNsetTFIThreadIndexForTFIImpl(long db, int tfi, int value);
  public static native int dbNgetTFIFrameIDImpl(long db, int tfi);
  public static native void dbNsetTFIFrameIDImpl(long db, int tfi, int value);
  public static native int dbNgetTFIImpl(long db, int indexForTFI, int frame, boolean create);
  public static native void dbNfillThreadFrameIndexImpl(long db);
  public static native void dbNfillJ2EEIndexImpl(long db);

  // Telemetry and properties
  public static native int dbNgetTeleValueImpl(long db, int recordIndex, int column);
  public static native void dbNsetTeleValueImpl(long db, int recordIndex, int column, int value);
  public static native int dbNgetPropertyNameImpl(long db, int recordIndex);
  public static native void dbNsetPropertyNameImpl(long db, int recordIndex, int nameSid);
  public static native int dbNgetPropertyValueImpl(long db, int recordIndex);
  public static native void dbNsetPropertyValueImpl(long db, int recordIndex, int value);

  // Call tree
  public static native void dbNfillFramesByMethodImpl(long db, int method, int[] bits, int from, int to);

  // Profiled processes of the host
  public static native int[] fillMarked(int mask);
  public static native String getSessionNameByPID(int pid);
  public static native String getProcessPathByPID(int pid);

  // Host and process questions
  public static native String getHostID();
  public static native String getHostID2();
  public static native int createMutex(String name);
  public static native boolean is64BitMachine();
  public static native String getShortPath(String path);
  public static native boolean isLivePID(int pid);
  public static native int cachePID();
  public static native String getDefaultTADir();
  public static native boolean matches(String pattern, String text);

  // Heap-snapshot object storage
  public static native long osNcreate(int objectCount, boolean withWorkspace, String tempDir);
  public static native void osNdelete(long storage);
  public static native void osNunmapImpl(long storage);
  public static native long getIndexFileFullLength();
  public static native boolean osNcreateClassImpl(long storage, int index, int generation, int size, int refCount);
  public static native boolean osNcreateObjectImpl(long storage, int index, int classIndex, int generation, int size,
                                                   int fieldRefCount);
  public static native boolean osNcreateObjectArrayImpl(long storage, int index, int classIndex, int generation,
                                                        int size, int length);
  public static native boolean osNcreatePrimArrayImpl(long storage, int index, int classIndex, int length, int size,
                                                      int generation);
  public static native void osNsetAllocatorImpl(long storage, int index, int frame, int threadRunningNumber);
  public static native void osNsetMetaImpl(long storage, int index, long position, int length);
  public static native int osNgetGenerationImpl(long storage, int index);
  public static native int osNgetSizeImpl(long storage, int index);
  public static native void osNsetSizeImpl(long storage, int index, int size);
  public static native long osNgetRetainedSizeImpl(long storage, int index);
  public static native void osNsetRetainedSizeImpl(long storage, int index, long size);
  public static native int osNgetRefCountImpl(long storage, int index);
  public static native void osNsetRefImpl(long storage, int index, int value, int slot);
  public static native int osNgetRefImpl(long storage, int index, int slot);
  public static native long osNgetMetaPositionImpl(long storage, int index);
  public static native long osNgetPrimitiveDataPositionImpl(long storage, int index);
  public static native void osNsetPrimitiveDataPositionImpl(long storage, int index, long position);
  public static native int osNgetOIDHighPartImpl(long storage, int index);
  public static native void osNsetOIDHighPartImpl(long storage, int index, int value);
  public static native int osNgetMetaLengthImpl(long storage, int index);
  public static native int osNgetAllocatorFrameImpl(long storage, int index);
  public static native int osNgetAllocatorTRNImpl(long storage, int index);
  public static native int osNgetArrayLengthImpl(long storage, int index);
  public static native int osNgetDominatorImpl(long storage, int index);
  public static native boolean osNreadArrayImpl(long storage, int kind, int[] chunk, int from, int to);

  // Dominators, retained sizes and sets
  public static native boolean osNcomputeBRTImpl(long storage, int[] includeBits, int[] counters);
  public static native boolean osNcomputeDominatorsAndRetainedSizesImpl(long storage, int[] roots, int[] includeBits);
  public static native boolean f(long storage, int[] objects, int[] bitField);
  public static native long s1(long storage, int[] bitField);
  public static native boolean f0(long storage, int[] setBits, int[] setList, int from, int to, int[] roots,
                                  int[] filterBits, int[] result);

  // Object ids
  public static native long createOIDProcessor(boolean wide, int capacity);
  public static native void deleteOIDProcessor(long processor);
  public static native void processOIDs(long processor, long[] oids, int count);
  public static native void convertOIDsToIndices(long processor);
  public static native int getIndex(long processor, long oid);
}
