package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import com.corvane.probes.ThrownException;
import probee2e.app.animals.Animal;
import probee2e.record.Seen;

/**
 * A This type: only instance methods run on an Animal call it; static
 * methods and constructors are left alone. Its exception callback declares
 * Object, which agrees with any type.
 */
@MethodPattern("probee2e.app.animals.*:*(*)")
public class ThisTypeProbe {
  public static void onEnter(@This Animal self) {
    Seen.add("ThisTypeProbe", "enter " + self.name);
  }

  public static void onReturn(@This Animal self, @ReturnValue Object r) {
    Seen.add("ThisTypeProbe", "return " + self.name + " " + Seen.show(r));
  }

  public static void onUncaughtException(@This Object self, @ThrownException Throwable t) {
    Seen.add("ThisTypeProbe", "exception " + Seen.show(self) + " " + Seen.show(t));
  }
}
