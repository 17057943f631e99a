package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Params;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import probee2e.record.Seen;

/**
 * All parameters as Object[] and the receiver; its prims(*) pattern puts it
 * on the same method as PrimsProbe. Blanks in the parameter lists are
 * dropped by the pattern reader.
 */
@MethodPattern({"probee2e.app.Prims:instancePrims( long, int ,double,  boolean )", "probee2e.app.Prims:noArgs( )",
                "probee2e.app.Prims:prims(*)"})
public class ParamsProbe {
  public static void onEnter(@This Object self, @Params Object[] all) {
    Seen.add("ParamsProbe", "enter " + Seen.show(self) + " " + Seen.show(all));
  }

  public static void onReturn(@Params Object[] all, @ReturnValue Object r) {
    Seen.add("ParamsProbe", "return " + Seen.show(all) + " " + Seen.show(r));
  }
}
