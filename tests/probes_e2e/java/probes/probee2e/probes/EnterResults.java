package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.OnEnterResult;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/** Not a probe itself: holds three whose onEnter returns int, long and Object for the exit callbacks. */
public class EnterResults {
  /** int. */
  @MethodPattern("probee2e.app.Counter:inc(int)")
  public static class AsInt {
    public static int onEnter(@Param(1) int by) {
      return by * 100;
    }

    public static void onReturn(@OnEnterResult int entered, @ReturnValue int r) {
      Seen.add("EnterResults", "asInt " + entered + " " + r);
    }
  }

  /** long, also to the exception callback. */
  @MethodPattern("probee2e.app.Counter:add(long,long)")
  public static class AsLong {
    public static long onEnter(@Param(1) long a, @Param(2) long b) {
      return a ^ b;
    }

    public static void onReturn(@OnEnterResult long entered, @ReturnValue long r) {
      Seen.add("EnterResults", "asLong " + entered + " " + r);
    }

    public static void onUncaughtException(@OnEnterResult long entered, @ThrownException Throwable t) {
      Seen.add("EnterResults", "asLong exception " + entered + " " + Seen.show(t));
    }
  }

  /** Object. */
  @MethodPattern("probee2e.app.Counter:label(String)")
  public static class AsObject {
    public static Object onEnter(@Param(1) String s) {
      return new StringBuilder("sb:").append(s);
    }

    public static void onReturn(@OnEnterResult Object entered, @ReturnValue String r) {
      Seen.add("EnterResults", "asObject " + Seen.show(entered) + " " + r);
    }
  }
}
