package pprobes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import pshapes.Log;
import pshapes.Target;

/** A receiver of a given type: other receivers skip the callbacks. */
@MethodPattern("pshapes.*:instance(int)")
public class Receiver {
  public static void onEnter(@This Target self, @Param(1) int x) {
    Log.p("receiver enter " + self.getClass().getSimpleName() + " " + x);
  }

  public static void onReturn(@This Target self, @ReturnValue int value) {
    Log.p("receiver return " + self.getClass().getSimpleName() + " " + value);
  }
}
