package pprobes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import pshapes.Log;

/** A void onReturn next to a value-returning exception callback: the method's value stays. */
@MethodPattern("pshapes.Target:divide2(int)")
public class VoidExt {
  public static void onReturn(@ReturnValue int value) {
    Log.p("voidext return " + value);
  }

  public static int onUncaughtExceptionExt(@ThrownException Throwable t) {
    Log.p("voidext caught " + t.getClass().getName());
    return -8;
  }
}
