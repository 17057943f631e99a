package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.Params;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** Sees the exceptions that leave a method; they still reach the caller. */
@MethodPattern("probee2e.app.Throwing:*(*)")
public class ExceptionProbe {
  public static void onEnter(@This Object self, @Params Object[] all) {
    Seen.add("ExceptionProbe", "enter " + Seen.show(self) + " " + Seen.show(all));
  }

  public static void onReturn(@ReturnValue Object r) {
    Seen.add("ExceptionProbe", "return " + Seen.show(r));
  }

  public static void onUncaughtException(@ThrownException Throwable t, @Param(1) Object first, @This Object self) {
    Seen.add("ExceptionProbe", "exception " + Seen.show(t) + " " + Seen.show(first) + " " + Seen.show(self));
  }
}
