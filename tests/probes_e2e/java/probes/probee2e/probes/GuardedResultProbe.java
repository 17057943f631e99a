package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.OnEnterResult;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import probee2e.app.animals.Animal;
import probee2e.record.Seen;

/**
 * A This type with an onEnter result: the local that holds it must be set
 * also where the guard skips onEnter (the verifier checks it on Robot).
 */
@MethodPattern("probee2e.app.animals.*:legs()")
public class GuardedResultProbe {
  public static long onEnter(@This Animal self) {
    return self.name.length();
  }

  public static void onReturn(@This Animal self, @OnEnterResult long entered, @ReturnValue int legs) {
    Seen.add("GuardedResultProbe", "legs " + self.name + " entered=" + entered + " " + legs);
  }
}
