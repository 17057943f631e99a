package com.corvane.runtime;

/**
 * Cost of one traced call, which CPU tracing subtracts from the times it
 * books. The class-load hook instruments this class (and its nested classes)
 * like application code, so that a calibration run measures exactly what an
 * instrumented application method costs.
 *
 * No lambdas and no string concatenation here: the agent parses this class.
 */
public final class Calibration {
  private static long ourCalibrationNs;

  private Calibration() {
  }

  /**
   * The measured cost in ns; 0 or less subtracts nothing.
   * Gap: the calibration run itself (a traced loop on the thread
   * "CVPAgent-Calibration") comes with CPU tracing; until then nothing has
   * been measured and the value stays 0.
   */
  public static long getCalibrationNs() {
    return ourCalibrationNs;
  }
}
