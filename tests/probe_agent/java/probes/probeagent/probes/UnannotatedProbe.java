package probeagent.probes;

import com.corvane.probes.MethodPattern;

@MethodPattern("probeagent.Target:work()")
public final class UnannotatedProbe {
  private UnannotatedProbe() {
  }

  public static void onReturn(int value) {
  }
}
