package probee2e.probes;

import com.corvane.probes.MethodPattern;
import probee2e.record.Seen;

/** A value-returning onReturn that does not ask for the method's own value. */
@MethodPattern("probee2e.app.Replace:name*(*)")
public class ReplaceNoValueProbe {
  public static String onReturn() {
    Seen.add("ReplaceNoValueProbe", "return");
    return "replaced";
  }
}
