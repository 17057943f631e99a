package pprobes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.OnEnterResult;
import com.corvane.probes.Params;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.ThrownException;
import pshapes.Log;

/** Every method of Target: all arguments in and out, a long handed from entry to exit. */
@MethodPattern("pshapes.Target:*(*)")
public class Calls {
  static long seq;

  public static long onEnter(@Params Object[] args) {
    long id = ++seq;
    Log.p("enter#" + id + " " + Log.str(args));
    return id;
  }

  public static void onReturn(@OnEnterResult long id, @ReturnValue Object value, @Params Object[] args) {
    Log.p("return#" + id + " " + Log.str(value) + " " + Log.str(args));
  }

  public static void onUncaughtException(@OnEnterResult long id, @ThrownException Throwable t) {
    Log.p("throw#" + id + " " + t);
  }
}
