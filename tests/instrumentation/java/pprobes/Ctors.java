package pprobes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Params;
import com.corvane.probes.This;
import com.corvane.probes.ThrownException;
import pshapes.Log;

/** Constructors: no receiver before the super call, none in the handler. */
@MethodPattern("pshapes.Child:Child(*)")
public class Ctors {
  public static void onEnter(@This Object self, @Params Object[] args) {
    Log.p("ctor enter " + self + " " + Log.str(args));
  }

  public static void onReturn(@This Object self) {
    Log.p("ctor return " + self.getClass().getSimpleName());
  }

  public static void onUncaughtException(@This Object self, @ThrownException Throwable t) {
    Log.p("ctor throw " + self + " " + t);
  }
}
