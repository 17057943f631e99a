package probeagent.probes;

import com.corvane.probes.MethodPattern;

@MethodPattern("probeagent.Target.work()")
public final class BadPatternProbe {
  private BadPatternProbe() {
  }

  public static void onEnter() {
  }
}
