package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.This;
import probee2e.record.Seen;

/** A package and its subpackages. */
@MethodPattern("probee2e.app.wild.*:run()")
public class PackageProbe {
  public static void onEnter(@This Object self) {
    Seen.add("PackageProbe", "run " + Seen.show(self));
  }
}
