package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ReturnValue;
import probee2e.record.Seen;

/**
 * The return value of every type, boxed as Object, and as long, double and
 * String (zero or null unless the method returns exactly that type).
 */
@MethodPattern("probee2e.app.Returns:r*()")
public class ReturnsProbe {
  public static void onEnter() {
    Seen.add("ReturnsProbe", "enter");
  }

  public static void onReturn(@ReturnValue Object boxed, @ReturnValue long asLong, @ReturnValue double asDouble,
                              @ReturnValue String asString) {
    Seen.add("ReturnsProbe", "return " + Seen.show(boxed) + " " + asLong + " " + asDouble + " " + asString);
  }
}
