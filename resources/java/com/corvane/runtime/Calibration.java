package com.corvane.runtime;

import com.corvane.api.ProfilingModes;

/**
 * Cost of one traced call, which CPU tracing subtracts from the times it
 * books (once per traced call made inside a call, and once for the call
 * itself). The class-load hook instruments this class and its nested
 * classes like application code, so the measurement sees exactly what an
 * instrumented method costs; {@link CallCostReference} is left alone and
 * holds the rounds and the uninstrumented twin of {@link #step}.
 *
 * The measurement runs once per process, before tracing first starts: tracing
 * is switched on with calibration -1, when the agent traces nothing but the
 * thread "CVPAgent-Calibration"; that thread has the agent time short rounds
 * of calls to step against the same rounds to the twin and keep the fastest
 * of each (engines/CallCostCalibration.h says why that holds still on a busy
 * machine). The agent drops the thread's rows when it ends.
 *
 * No lambdas and no string concatenation here: the agent parses this class.
 */
public final class Calibration {
  private static boolean ourMeasured;
  private static long ourCalibrationNs;

  private Calibration() {
  }

  /** Whether calibrate has run. */
  public static synchronized boolean isMeasured() {
    return ourMeasured;
  }

  /** The measured cost in ns; 0 before the first measurement. */
  public static synchronized long getCalibrationNs() {
    return ourCalibrationNs;
  }

  /**
   * Measures the cost once (later calls return the first result). Needs CPU
   * profiling off: tracing runs for the measurement and is stopped again.
   * 0 when tracing cannot start.
   */
  public static synchronized long calibrate() {
    if (ourMeasured) {
      return ourCalibrationNs;
    }
    ourMeasured = true;
    // No filters while measuring: a call inside a filtered call is dropped
    // before it costs what a recorded one does. The caller's filters are
    // loaded again when tracing starts for real.
    if (!Core.startCPUProfiling0(ProfilingModes.CPU_TRACING, "", "", -1)) {
      return 0;
    }
    Loop loop = new Loop();
    try {
      Thread thread = new Thread(loop, "CVPAgent-Calibration");
      thread.setDaemon(true);
      thread.start();
      thread.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    } finally {
      Core.stopCPUProfiling0();
    }
    ourCalibrationNs = loop.myCostNs > 0 ? loop.myCostNs : 0;
    return ourCalibrationNs;
  }

  /** Traced: long enough not to count as a getter. */
  static int step(int i) {
    return (i * 31) ^ (i >>> 3);
  }

  /** The calibration thread's body. */
  static final class Loop implements Runnable {
    long myCostNs;

    public void run() {
      myCostNs = Core.measureTracedCallCost0(CallCostReference.class);
    }
  }
}
