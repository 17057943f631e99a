package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import probee2e.record.Seen;

/**
 * Not a probe itself: holds two whose onReturn is void while
 * onUncaughtExceptionExt returns int. A normal return keeps the method's
 * own value; an exception becomes the callback's value.
 */
public class Mixed {
  /** Its onReturn reads the value. */
  @MethodPattern("probee2e.app.Recover:mixedValue(int)")
  public static class WithValue {
    public static void onReturn(@ReturnValue int r) {
      Seen.add("Mixed", "withValue return " + r);
    }

    public static int onUncaughtExceptionExt(@ThrownException Throwable t) {
      Seen.add("Mixed", "withValue recovered " + Seen.show(t));
      return 42;
    }
  }

  /** Its onReturn reads nothing. */
  @MethodPattern("probee2e.app.Recover:mixedNoValue(int)")
  public static class NoValue {
    public static void onReturn() {
      Seen.add("Mixed", "noValue return");
    }

    public static int onUncaughtExceptionExt() {
      Seen.add("Mixed", "noValue recovered");
      return 43;
    }
  }
}
