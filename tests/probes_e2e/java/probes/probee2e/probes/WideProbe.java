package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.OnEnterResult;
import com.corvane.probes.Param;
import com.corvane.probes.Params;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** Every kind of added local (onEnter's result, a parameter copy, exception, return value) beyond slot 255. */
@MethodPattern("probee2e.app.Wide:many(int,long)")
public class WideProbe {
  public static long onEnter(@Param(1) int a, @Param(2) long b) {
    return a * 1000L + b;
  }

  public static void onReturn(@OnEnterResult long entered, @Param(1) int a, @ReturnValue long r) {
    Seen.add("WideProbe", "return entered=" + entered + " a=" + a + " r=" + r);
  }

  public static void onUncaughtException(@OnEnterResult long entered, @ThrownException Throwable t,
                                         @Params Object[] all) {
    Seen.add("WideProbe", "exception entered=" + entered + " " + Seen.show(t) + " " + Seen.show(all));
  }
}
