package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/**
 * Wraps ExceptionProbe on one method: its catch-all handler receives what
 * the inner handler rethrows, and swallows it (the method is void).
 */
@MethodPattern("probee2e.app.Throwing:error()")
public class StackedProbe {
  public static void onEnter() {
    Seen.add("StackedProbe", "enter");
  }

  public static void onUncaughtExceptionExt(@ThrownException Throwable t) {
    Seen.add("StackedProbe", "swallowed " + Seen.show(t));
  }
}
