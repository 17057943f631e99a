package probeagent.probes;

import com.corvane.probes.MethodPattern;

/** Selects every loaded class for retransformation; probes one marker method. */
@MethodPattern("*:probeMarker()")
public final class StarProbe {
  public static volatile int ourCalls;

  private StarProbe() {
  }

  public static void onEnter() {
    ourCalls++;
  }
}
