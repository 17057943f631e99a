package probeagent.probes;

import com.corvane.probes.MethodPattern;

@MethodPattern("probeagent.Target:work()")
public final class NoCallbackProbe {
  private NoCallbackProbe() {
  }

  public static void somethingElse() {
  }
}
