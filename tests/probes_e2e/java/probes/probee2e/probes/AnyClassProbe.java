package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Params;
import com.corvane.probes.This;
import probee2e.record.Seen;

/** Any class, any parameters: the method name alone selects. */
@MethodPattern("*:wildAnyClass(*)")
public class AnyClassProbe {
  public static void onEnter(@This Object self, @Params Object[] all) {
    Seen.add("AnyClassProbe", "enter " + Seen.show(self) + " " + Seen.show(all));
  }
}
