package probeagent;

/**
 * The test's Java agent turns this class's retransformation into one the VM
 * refuses (a method added), so that one class of a retransformation fails.
 */
public final class Victim {
  private Victim() {
  }

  public static int value() {
    return 1;
  }
}
