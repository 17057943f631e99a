package probeagent;

/** Probed by one probe of the test. */
public final class WarnTarget {
  private static int ourWork;

  private WarnTarget() {
  }

  public static int work() {
    return ++ourWork;
  }
}
