package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Params;
import probee2e.record.Seen;

/** A parameter list that starts with int and has more. */
@MethodPattern("probee2e.app.Wild:pick(int,*)")
public class IntFirstProbe {
  public static void onEnter(@Params Object[] all) {
    Seen.add("IntFirstProbe", "pick " + Seen.show(all));
  }
}
