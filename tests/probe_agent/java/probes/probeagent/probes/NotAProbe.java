package probeagent.probes;

/** No pattern annotation: not a probe. */
public final class NotAProbe {
  private NotAProbe() {
  }

  public static void onEnter() {
  }
}
