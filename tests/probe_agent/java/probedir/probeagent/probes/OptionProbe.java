package probeagent.probes;

import com.corvane.probes.MethodPattern;

/** Found through probeclasspath= at start-up. */
@MethodPattern("probeagent.OptionTarget:work()")
public final class OptionProbe {
  public static int ourCalls;

  private OptionProbe() {
  }

  public static void onEnter() {
    ourCalls++;
  }
}
