package probeagent;

/** Probed by one probe of the test. */
public final class JarTarget {
  private static int ourWork;

  private JarTarget() {
  }

  public static int work() {
    return ++ourWork;
  }
}
