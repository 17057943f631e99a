package com.corvane;

/** Constants shared by the agent's Java side. */
public final class Constants {
  public static final String PRODUCT = "Corvane Java Profiler";
  public static final String VERSION = "9.0.8";
  /** Snapshot kinds passed to Core.captureSnapshot. */
  public static final long SNAPSHOT_WITHOUT_HEAP = 0;
  public static final long SNAPSHOT_WITH_HEAP = 1;
  public static final long SNAPSHOT_HPROF = 17;

  private Constants() {
  }
}
