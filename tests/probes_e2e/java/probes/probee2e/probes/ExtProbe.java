package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** Turns an exception of an int method into a return value; other methods stay as they are. */
@MethodPattern("probee2e.app.Recover:parse*(*)")
public class ExtProbe {
  public static int onUncaughtExceptionExt(@ThrownException Throwable t, @Param(2) int fallback) {
    Seen.add("ExtProbe", "recovered " + t.getClass().getSimpleName() + " fallback=" + fallback);
    return fallback;
  }
}
