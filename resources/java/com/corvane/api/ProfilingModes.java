package com.corvane.api;

/** Profiling modes that the Java side passes to the agent's natives. */
public final class ProfilingModes {
  public static final long ALLOCATION_RECORDING = 2;
  public static final long CPU_SAMPLING = 4;
  public static final long CPU_TRACING = 12;
  public static final long CPU_J2EE = 32;
  public static final long MONITOR_PROFILING = 128;

  private ProfilingModes() {
  }
}
