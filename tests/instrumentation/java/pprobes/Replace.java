package pprobes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import pshapes.Log;

/** Replaces what the method returns, and returns instead of throwing. */
@MethodPattern({"pshapes.Target:sw(int)", "pshapes.Target:divide(int)"})
public class Replace {
  public static int onReturn(@ReturnValue int value, @Param(1) int k) {
    Log.p("replace " + k + ": " + value);
    return value + 1000;
  }

  public static int onUncaughtExceptionExt(@ThrownException Throwable t) {
    Log.p("replace caught " + t.getClass().getName());
    return -7;
  }
}
