package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** A void onUncaughtExceptionExt: void methods end normally instead of throwing. */
@MethodPattern("probee2e.app.Recover:quiet*(*)")
public class SwallowProbe {
  public static void onUncaughtExceptionExt(@ThrownException Throwable t) {
    Seen.add("SwallowProbe", "swallowed " + Seen.show(t));
  }
}
