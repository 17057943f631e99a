package probeagent;

/** Probed by one probe of the test. */
public final class OptionTarget {
  private static int ourWork;

  private OptionTarget() {
  }

  public static int work() {
    return ++ourWork;
  }
}
