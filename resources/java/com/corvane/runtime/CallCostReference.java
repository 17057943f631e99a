package com.corvane.runtime;

/**
 * The calibration's reference: the same method as the traced one in
 * {@link Calibration}, in a class the class-load hook leaves alone.
 */
final class CallCostReference {
  private CallCostReference() {
  }

  static int step(int i) {
    return (i * 31) ^ (i >>> 3);
  }
}
