package probeagent.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;

@MethodPattern("probeagent.Target:work()")
public final class BadParamProbe {
  private BadParamProbe() {
  }

  public static void onEnter(@Param(0) int value) {
  }
}
