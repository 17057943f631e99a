package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import probee2e.app.animals.Animal;
import probee2e.record.Seen;

/** Any class with a This type: registered at run time, only loaded Animal types are retransformed. */
@MethodPattern("*:speak()")
public class StarThisProbe {
  public static void onReturn(@This Animal self, @ReturnValue String r) {
    Seen.add("StarThisProbe", "speak " + self.name + " " + r);
  }
}
