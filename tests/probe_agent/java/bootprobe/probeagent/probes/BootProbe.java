package probeagent.probes;

import com.corvane.probes.MethodPattern;

/** Only in a jar named by probebootclasspath=: loaded by the boot loader. */
@MethodPattern("probeagent.BootTarget:work()")
public final class BootProbe {
  public static int ourCalls;

  private BootProbe() {
  }

  public static void onEnter() {
    ourCalls++;
  }
}
