package pcorpus;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.OnEnterResult;
import com.corvane.probes.Params;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import com.corvane.probes.ThrownException;

/** Every method of every class, every kind of callback parameter. */
@MethodPattern("*:*(*)")
public class Broad {
  public static Object onEnter(@This Object self, @Params Object[] args) {
    return null;
  }

  public static void onReturn(@This Object self, @Params Object[] args, @ReturnValue Object value,
                              @OnEnterResult Object entered) {
  }

  public static void onUncaughtException(@This Object self, @Params Object[] args, @ThrownException Throwable t,
                                         @OnEnterResult Object entered) {
  }
}
