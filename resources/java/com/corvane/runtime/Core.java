package com.corvane.runtime;

import com.corvane.api.ProfilingModes;

/**
 * The agent's Java side as far as the native library needs it: the natives
 * bound at VM initialisation, and the static methods that the native start-up
 * calls ({@code init}, {@code startCPUProfiling},
 * {@code startAllocationRecording}, {@code startMonitorProfiling},
 * {@code captureSnapshotOnExit}).
 *
 * The connection to the profiler front end is not part of this class.
 */
public final class Core {
  private static int ourPort;
  private static String ourListenHost;
  private static String ourSessionName;
  private static String ourProfilerUIPath;
  private static int ourIDEPort;
  private static int ourUsedMemThreshold;
  private static boolean ourTracingAllowed;
  private static boolean ourAllocAllowed;
  private static boolean ourJ2EEAllowed;
  private static boolean ourOnlyLocal;
  private static long ourDBCreatedSeconds;
  private static int ourDelay;
  private static long ourPid;
  private static int ourTelemetryRecordLimit;
  private static int ourProbeTableLengthLimit;
  private static boolean ourOOMEDumperEnabled;
  private static int ourPeriodicSnapshotPeriod;
  private static long ourPeriodicSnapshotType;
  private static volatile boolean ourInitialized;
  /** The port the agent listens on for the front end, 0 while it has none. */
  private static int ourListeningPort;

  /** Kind bit of the marker record: a Java agent (0x2 is the Windows plug-in's). */
  private static final int MARKER_KIND_JAVA_AGENT = 0x1;

  private Core() {
  }

  /** Called once by the native VMInit handler; false ends the process. */
  public static boolean init(int port, String listenHost, String sessionName, String snapshotDir,
                             String profilerUIPath, int idePort, int usedMemThreshold,
                             boolean tracingAllowed, boolean allocAllowed, boolean j2eeAllowed,
                             boolean onlyLocal, long dbCreatedSeconds, int delay, long pid,
                             int telemetryRecordLimit, int probeTableLengthLimit,
                             boolean oomeDumperEnabled, int periodicSnapshotPeriod,
                             long periodicSnapshotType) {
    ourPort = port;
    ourListenHost = listenHost;
    ourSessionName = sessionName;
    // snapshotDir is not kept: the exit snapshot's native takes the option's
    // own bytes, which this string may not spell in the file-name encoding.
    ourProfilerUIPath = profilerUIPath;
    ourIDEPort = idePort;
    ourUsedMemThreshold = usedMemThreshold;
    ourTracingAllowed = tracingAllowed;
    ourAllocAllowed = allocAllowed;
    ourJ2EEAllowed = j2eeAllowed;
    ourOnlyLocal = onlyLocal;
    ourDBCreatedSeconds = dbCreatedSeconds;
    ourDelay = delay;
    ourPid = pid;
    ourTelemetryRecordLimit = telemetryRecordLimit;
    ourProbeTableLengthLimit = probeTableLengthLimit;
    ourOOMEDumperEnabled = oomeDumperEnabled;
    ourPeriodicSnapshotPeriod = periodicSnapshotPeriod;
    ourPeriodicSnapshotType = periodicSnapshotType;
    ourInitialized = true;
    publishMarker();
    return true;
  }

  /**
   * For the connection code, which is not part of this library: called with
   * the port whenever its listener is bound or closed (0); front ends on the
   * host read it from the process's marker record.
   */
  public static void setListeningPort(int port) {
    synchronized (Core.class) {
      if (port == ourListeningPort) {
        return;
      }
      ourListeningPort = port;
      publishMarker();
    }
  }

  public static int getListeningPort() {
    synchronized (Core.class) {
      return ourListeningPort;
    }
  }

  // Announces the process in the host's marker area. Not being listed must
  // not stop the agent: the native logs a busy or full area itself.
  private static void publishMarker() {
    synchronized (Core.class) {
      try {
        createMarker(ourListeningPort, MARKER_KIND_JAVA_AGENT);
      } catch (Throwable t) {
        messageToLogFile("marker record not published: " + t);
      }
    }
  }

  public static boolean isInitialized() {
    return ourInitialized;
  }

  public static int getPort() {
    return ourPort;
  }

  public static String getSessionName() {
    return ourSessionName;
  }

  public static long getPid() {
    return ourPid;
  }

  public static boolean isTracingAllowed() {
    return ourTracingAllowed;
  }

  public static boolean isAllocAllowed() {
    return ourAllocAllowed;
  }

  public static boolean isJ2EEAllowed() {
    return ourJ2EEAllowed;
  }

  /** Start-up CPU profiling asked for by the options (mode bits of ProfilingModes). */
  public static void startCPUProfiling(long mode, String filters, String wallTimeSpec) {
    long calibration = Calibration.getCalibrationNs();
    if ((mode & ProfilingModes.CPU_TRACING) == ProfilingModes.CPU_TRACING && (getStatus() & ProfilingModes.CPU_SAMPLING) == 0) {
      boolean first = !Calibration.isMeasured();
      calibration = Calibration.calibrate();
      if (first) {
        messageToLogFile("cost of one traced call: " + calibration + " ns");
      }
    }
    if (!startCPUProfiling0(mode, filters, wallTimeSpec, calibration)) {
      messageToLogFile("CPU profiling was not started at start-up, mode=" + mode);
    }
  }

  public static void startAllocationRecording(boolean recordEachEnabled, int recordEach,
                                              boolean sizeLimitEnabled, int sizeLimit) {
    if (!startAllocationRecording0(recordEachEnabled, recordEach, sizeLimitEnabled, sizeLimit)) {
      messageToLogFile("allocation recording was not started at start-up");
    }
  }

  public static void startMonitorProfiling() {
    if (!startMonitorProfiling0()) {
      messageToLogFile("monitor profiling was not started at start-up");
    }
  }

  /**
   * Called by the native VMDeath handler: kind 0 is a performance snapshot,
   * 1 a memory snapshot. The native writes it into the snapshot directory
   * and reports the outcome itself (the log, and the console when it
   * failed). Nothing is caught here: what fails on the exiting thread is a
   * full stack or a full heap, which a handler written in Java would need
   * again; the VMDeath handler takes the exception, says it and clears it,
   * so the exit status stays the application's.
   */
  public static void captureSnapshotOnExit(long kind) {
    captureSnapshotOnExit0(snapshotNameOnExit(kind), kind);
  }

  /**
   * Captures a memory snapshot (the heap dump with the performance data)
   * into path: null on success, else why it was not written.
   */
  public static String captureMemorySnapshot(String path) {
    return captureSnapshot(path, 0, com.corvane.Constants.SNAPSHOT_WITH_HEAP);
  }

  /** Captures a performance snapshot (no heap dump) into path. */
  public static String capturePerformanceSnapshot(String path) {
    return captureSnapshot(path, 0, com.corvane.Constants.SNAPSHOT_WITHOUT_HEAP);
  }

  /**
   * The most characters of the session that the exit snapshot's name keeps.
   * With the rest of the name, a number the native may add so as not to
   * replace another file, and the suffix of the temporary file written
   * first, the name stays well below the 255 bytes a file name may have.
   */
  private static final int MAX_SESSION_IN_NAME = 100;

  private static String snapshotNameOnExit(long kind) {
    String session = ourSessionName == null || ourSessionName.length() == 0 ? "Application" : ourSessionName;
    // The session name comes from the command line: keep it to one plain
    // file-name component, in ASCII, which every file-name encoding spells
    // alike.
    session = session.replaceAll("[^A-Za-z0-9._-]", "_");
    if (session.startsWith(".")) {
      session = "_" + session.substring(1);
    }
    if (session.length() > MAX_SESSION_IN_NAME) {
      session = session.substring(0, MAX_SESSION_IN_NAME);
    }
    String stamp = new java.text.SimpleDateFormat("yyyy-MM-dd-HH-mm-ss").format(new java.util.Date());
    return session + "-" + stamp + "-" + ourPid + (kind == 1 ? "-memory" : "-cpu") + ".snapshot";
  }

  // --- natives, bound with RegisterNatives at VM initialisation ---

  public static native void addProbePaths(String[] paths);

  public static native void addSnapshotInfo(String text, long value);

  public static native int advanceGeneration0(int value, String description);

  public static native String captureSnapshot(String path, int progressSocket, long flags);

  private static native void captureSnapshotOnExit0(String fileName, long kind);

  public static native void clearAllocationData0();

  public static native void clearCPUData0();

  public static native void clearExceptions0();

  public static native void clearMonitorData0();

  public static native void createMarker(int port, int kind);

  public static native boolean disableExceptionTelemetry0();

  public static native boolean disableStackTelemetry0();

  public static native boolean enableExceptionTelemetry0();

  public static native boolean enableStackTelemetry0();

  public static native int findPropertyRecordIndex(int nameSid);

  public static native boolean findSnapshot(String name);

  public static native int getAllocationRecordingSettingsRecordEach();

  public static native boolean getAllocationRecordingSettingsRecordEachEnabled();

  public static native int getAllocationRecordingSettingsSizeLimit();

  public static native boolean getAllocationRecordingSettingsSizeLimitEnabled();

  public static native long getCurrentThreadCPUTimeNs();

  public static native String getDatabaseStatistics();

  public static native String getHostID();

  public static native String[] getProbes(int kind);

  public static native long getProcessCPUTimeNs();

  public static native long getStatus();

  public static native int getTelemetryPeriodMs();

  public static native long getUptimeMs();

  public static native boolean isFrequentSampling();

  /**
   * Times the calibration's rounds (the static methods tracedRound(int) and
   * plainRound(int) of rounds) and answers the cost of one traced call in ns.
   */
  static native long measureTracedCallCost0(Class<?> rounds);

  public static native void messageToLogFile(String text);

  public static native String registerProbesByBytecode(byte[][] classFiles, boolean warningsAsErrors);

  public static native String registerProbesByName(String[] classNames, boolean warningsAsErrors);

  public static native int setProperty(String name, String value);

  public static native void setPropertyByRecordIndex(int recordIndex, int value);

  public static native void setThreadTemporaryEnabled(boolean enabled);

  public static native boolean startAllocationRecording0(boolean recordEachEnabled, int recordEach,
                                                        boolean sizeLimitEnabled, int sizeLimit);

  public static native boolean startCPUProfiling0(long mode, String filters, String wallTimeSpec,
                                                  long calibration);

  public static native boolean startMonitorProfiling0();

  public static native boolean stopAllocationRecording0();

  public static native int stopCPUProfiling0();

  public static native boolean stopMonitorProfiling0();

  public static native void storeTelemetryRecord(int[] propertyValues, int[] values, int[] extKeys,
                                                 int[] extValues);

  public static native void unregisterProbes(String[] classNames);

  public static native void writeTables(int socket, int tableMask, int tableIdBound, int[] sinceStamps);
}
