package probeagent.probes;

import com.corvane.probes.MethodPattern;

/** Only in a jar that addProbePaths hands over at run time. */
@MethodPattern("probeagent.JarTarget:work()")
public final class JarProbe {
  public static int ourCalls;

  private JarProbe() {
  }

  public static void onEnter() {
    ourCalls++;
  }
}
