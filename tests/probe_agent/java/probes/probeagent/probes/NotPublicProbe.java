package probeagent.probes;

import com.corvane.probes.MethodPattern;

@MethodPattern("probeagent.Target:work()")
final class NotPublicProbe {
  private NotPublicProbe() {
  }

  public static void onEnter() {
  }
}
