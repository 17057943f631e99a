package probeagent;

/** The methods the counting and nested probes select. */
public final class Target {
  private Target() {
  }

  public static int work() {
    int sum = 0;
    for (int i = 0; i < 3; i++) {
      sum += i;
    }
    return sum;
  }

  public static int other() {
    return 1;
  }

  public static int third() {
    return 2;
  }
}
