package hostile.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ThrownException;

/** All three blocks on every method of the classes the test builds at run time. */
@MethodPattern("hostile.gen.*:*(*)")
public final class EveryMethodProbe {
  public static volatile int ourCalls;

  private EveryMethodProbe() {
  }

  public static void onEnter() {
    ourCalls++;
  }

  public static void onReturn() {
    ourCalls++;
  }

  public static void onUncaughtException(@ThrownException Throwable t) {
    ourCalls++;
  }
}
