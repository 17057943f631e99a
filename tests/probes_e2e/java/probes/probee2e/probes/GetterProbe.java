package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ReturnValue;
import probee2e.record.Seen;

/** A method-name prefix, without parameters. */
@MethodPattern("probee2e.app.Wild:get*()")
public class GetterProbe {
  public static void onReturn(@ReturnValue String r) {
    Seen.add("GetterProbe", "get " + r);
  }
}
