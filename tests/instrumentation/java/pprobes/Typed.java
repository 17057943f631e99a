package pprobes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import com.corvane.probes.This;
import pshapes.Log;

/**
 * Parameters by number with their own types: overwritten parameters seen as
 * they came in, missing ones and mismatched types as zero values.
 */
@MethodPattern({"pshapes.Target:modified(int,long,String,double)", "pshapes.Target:wide(*)"})
public class Typed {
  public static void onEnter(@Param(1) int a, @Param(2) long b, @This Object self) {
    Log.p("typed enter " + a + " " + b + " " + self);
  }

  public static void onReturn(@Param(1) int a, @Param(2) long b, @Param(3) String s, @Param(4) double d,
                              @Param(5) int missing, @ReturnValue long value) {
    Log.p("typed return " + a + " " + b + " " + s + " " + d + " " + missing + " " + value);
  }
}
