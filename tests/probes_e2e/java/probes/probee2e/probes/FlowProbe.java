package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** All three callbacks on methods with switches, loops and many returns. */
@MethodPattern("probee2e.app.Flow:*(*)")
public class FlowProbe {
  public static void onEnter(@Param(1) Object k) {
    Seen.add("FlowProbe", "enter " + Seen.show(k));
  }

  public static void onReturn(@ReturnValue Object r) {
    Seen.add("FlowProbe", "return " + Seen.show(r));
  }

  public static void onUncaughtException(@ThrownException Throwable t) {
    Seen.add("FlowProbe", "exception " + Seen.show(t));
  }
}
