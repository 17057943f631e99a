package probeagent;

/** Loaded before the "*" probe is registered: probed by retransformation. */
public final class StarTarget {
  private StarTarget() {
  }

  public static int probeMarker() {
    return 7;
  }
}
