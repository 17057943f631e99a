package probeagent;

/** Probed by one probe of the test. */
public final class BootTarget {
  private static int ourWork;

  private BootTarget() {
  }

  public static int work() {
    return ++ourWork;
  }
}
