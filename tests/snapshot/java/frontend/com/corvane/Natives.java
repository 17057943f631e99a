package com.corvane;

/**
 * The front end's natives that the snapshot test uses, as the library
 * exports them. The test passes the library's path in "cvp.library".
 */
public final class Natives {
  static {
    System.load(System.getProperty("cvp.library"));
  }

  private Natives() {
  }

  public static native long dbNcreateNativeDatabaseImpl(int telemetryLimit, int probeTableLengthLimit);
  public static native void dbNdeleteNativeDatabaseImpl(long db);
  public static native int dbNcreateUserTableImpl(long db, String description);
  public static native int dbNgetStrIDImpl(long db, String text, boolean create);
  public static native String dbNwriteSnapshotImpl(long db, long objectStorage, String path, long flags,
                                                   long createdTime, String sessionName);
}
