package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Params;
import com.corvane.probes.This;
import probee2e.record.Seen;

/** "*" also selects the static initializer. */
@MethodPattern("probee2e.app.StaticInit:*(*)")
public class ClinitProbe {
  public static void onEnter(@This Object self, @Params Object[] all) {
    Seen.add("ClinitProbe", "enter " + Seen.show(self) + " " + Seen.show(all));
  }
}
