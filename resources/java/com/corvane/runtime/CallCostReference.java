package com.corvane.runtime;

/**
 * The calibration's rounds, in a class the class-load hook leaves alone: a
 * round of calls to the traced {@link Calibration#step} and the same round to
 * {@link #step}, its uninstrumented twin. The agent calls and times them
 * (Core.measureTracedCallCost0); only the method they call differs.
 */
final class CallCostReference {
  private static int ourSink;

  private CallCostReference() {
  }

  static int tracedRound(int calls) {
    int sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += Calibration.step(i);
    }
    ourSink += sink;
    return sink;
  }

  static int plainRound(int calls) {
    int sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += step(i);
    }
    ourSink += sink;
    return sink;
  }

  static int step(int i) {
    return (i * 31) ^ (i >>> 3);
  }
}
