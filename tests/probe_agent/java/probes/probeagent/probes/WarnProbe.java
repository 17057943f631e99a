package probeagent.probes;

import com.corvane.probes.MethodPattern;

/** onEnter returns a value no callback uses: a warning, an error in strict mode. */
@MethodPattern("probeagent.WarnTarget:work()")
public final class WarnProbe {
  public static int ourCalls;

  private WarnProbe() {
  }

  public static int onEnter() {
    return ++ourCalls;
  }
}
