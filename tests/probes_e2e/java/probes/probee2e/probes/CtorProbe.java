package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.Params;
import com.corvane.probes.This;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/**
 * Constructors, matched by the simple class name: this is null on entry and
 * in the exception callback, the new object on return.
 */
@MethodPattern({"probee2e.app.Ctors:Ctors(*)", "probee2e.app.CtorsSub:CtorsSub(*)",
                "probee2e.app.Ctors$Nested:Nested(int)", "probee2e.app.Ctors$Member:Member(*)"})
public class CtorProbe {
  public static void onEnter(@This Object self, @Params Object[] all) {
    Seen.add("CtorProbe", "enter " + Seen.show(self) + " " + Seen.show(all));
  }

  public static void onReturn(@This Object self, @Param(1) Object first) {
    Seen.add("CtorProbe", "return " + Seen.show(self) + " " + Seen.show(first));
  }

  public static void onUncaughtException(@This Object self, @ThrownException Throwable t) {
    Seen.add("CtorProbe", "exception " + Seen.show(self) + " " + Seen.show(t));
  }
}
