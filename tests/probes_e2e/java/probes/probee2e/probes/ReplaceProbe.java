package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import probee2e.record.Seen;

/** An onReturn that returns int: applies to int methods only, and its result is what they return. */
@MethodPattern("probee2e.app.Replace:*(*)")
public class ReplaceProbe {
  public static int onReturn(@ReturnValue int r, @Param(1) int x) {
    Seen.add("ReplaceProbe", "return " + r + " x=" + x);
    return r + 1000;
  }
}
