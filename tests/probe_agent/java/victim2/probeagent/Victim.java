package probeagent;

/** Victim with one method more: a retransformation the VM refuses. */
public final class Victim {
  private Victim() {
  }

  public static int value() {
    return 1;
  }

  public static int added() {
    return 2;
  }
}
