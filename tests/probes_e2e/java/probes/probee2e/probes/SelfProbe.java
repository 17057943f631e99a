package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.This;
import probee2e.record.Seen;

/**
 * Its first pattern matches its own class, which is never probed: were it,
 * onEnter would call itself without end.
 */
@MethodPattern({"probee2e.probes.SelfProbe:*(*)", "probee2e.app.Wild:self()"})
public class SelfProbe {
  public static void onEnter(@This Object self) {
    Seen.add("SelfProbe", "self " + Seen.show(self));
  }

  public static String ping() {
    return "pong";
  }
}
