package hostile.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.This;

/**
 * Registered at run time as it is and with its name or its callback's
 * descriptor damaged (the test patches its bytes).
 */
@MethodPattern("hostile.gen.Named*:work()")
public final class NameProbe {
  public static volatile int ourCalls;

  private NameProbe() {
  }

  public static void onEnter(@This Object self) {
    ourCalls++;
  }
}
