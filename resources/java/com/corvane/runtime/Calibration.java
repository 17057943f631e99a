package com.corvane.runtime;

import com.corvane.api.ProfilingModes;

/**
 * Cost of one traced call, which CPU tracing subtracts from the times it
 * books (once per traced call made inside a call, and once for the call
 * itself). The class-load hook instruments this class and its nested
 * classes like application code, so the measurement sees exactly what an
 * instrumented method costs; {@link CallCostReference} is the same code left
 * alone.
 *
 * The measurement runs once per process, before tracing first starts: tracing
 * is switched on with calibration -1, when the agent traces nothing but the
 * thread "CVPAgent-Calibration"; that thread times a loop of traced calls
 * against the same loop uninstrumented, a few rounds, and keeps the cheapest
 * round (the one least disturbed by other threads). The calibration thread's
 * own rows stay in the CPU data under its name.
 *
 * The loops are timed on the thread's CPU clock, the clock tracing books
 * with: on a busy machine the wall clock also counts the time the thread
 * waited for a CPU, several times the cost itself, and subtracting that per
 * nested call would leave callers below their callees.
 *
 * No lambdas and no string concatenation here: the agent parses this class.
 */
public final class Calibration {
  private static final int CALLS = 5000;
  private static final int ROUNDS = 5;
  private static final int WARM_UP_ROUNDS = 2;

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

  /** The calibration thread's body; its methods are traced. */
  static final class Loop implements Runnable {
    long myCostNs = Long.MAX_VALUE;
    int mySink;

    public void run() {
      for (int i = 0; i < WARM_UP_ROUNDS; i++) {
        traced();
        plain();
      }
      for (int i = 0; i < ROUNDS; i++) {
        long tracedNs = traced();
        long plainNs = plain();
        long cost = (tracedNs - plainNs) / CALLS;
        if (cost < myCostNs) {
          myCostNs = cost;
        }
      }
    }

    private long traced() {
      long start = Core.getCurrentThreadCPUTimeNs();
      int sink = 0;
      for (int i = 0; i < CALLS; i++) {
        sink += step(i);
      }
      long end = Core.getCurrentThreadCPUTimeNs();
      mySink += sink;
      return end - start;
    }

    private long plain() {
      long start = Core.getCurrentThreadCPUTimeNs();
      int sink = 0;
      for (int i = 0; i < CALLS; i++) {
        sink += CallCostReference.step(i);
      }
      long end = Core.getCurrentThreadCPUTimeNs();
      mySink += sink;
      return end - start;
    }

    /** Traced: long enough not to count as a getter. */
    static int step(int i) {
      return (i * 31) ^ (i >>> 3);
    }
  }
}
