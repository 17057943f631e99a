package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import java.io.IOException;
import probee2e.record.Seen;

/**
 * A callback that declares IOException: only methods that declare it are
 * probed, and what the callback throws reaches the caller.
 */
@MethodPattern("probee2e.app.Io:read*(String)")
public class IoProbe {
  public static void onEnter(@Param(1) String s) throws IOException {
    Seen.add("IoProbe", "enter " + s);
    if ("boom".equals(s)) {
      throw new IOException("probe boom");
    }
  }
}
