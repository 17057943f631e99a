package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.Params;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** The exit callbacks read parameters the method assigns: they see the values passed in. */
@MethodPattern({"probee2e.app.Mutate:mutate*(*)", "probee2e.app.Mutate:onlyIinc(int)"})
public class MutateProbe {
  public static void onEnter(@Params Object[] all) {
    Seen.add("MutateProbe", "enter " + Seen.show(all));
  }

  public static void onReturn(@Params Object[] all, @ReturnValue Object r) {
    Seen.add("MutateProbe", "return " + Seen.show(all) + " " + Seen.show(r));
  }

  public static void onUncaughtException(@Param(1) int a, @ThrownException Throwable t) {
    Seen.add("MutateProbe", "exception a=" + a + " " + Seen.show(t));
  }
}
