package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import probee2e.record.Seen;

/**
 * Every primitive parameter by its own type on entry; on exit each boxed as
 * Object, indexes beyond the parameters and mismatched types (zero values).
 */
@MethodPattern("probee2e.app.Prims:prims(boolean,byte,char,short,int,long,float,double)")
public class PrimsProbe {
  public static void onEnter(@Param(1) boolean z, @Param(2) byte b, @Param(3) char c, @Param(4) short s,
                             @Param(5) int i, @Param(6) long j, @Param(7) float f, @Param(8) double d) {
    Seen.add("PrimsProbe", "enter " + z + " " + b + " " + c + " " + s + " " + i + " " + j + " " + f + " " + d);
  }

  public static void onReturn(@Param(1) Object z, @Param(2) Object b, @Param(3) Object c, @Param(4) Object s,
                              @Param(5) Object i, @Param(6) Object j, @Param(7) Object f, @Param(8) Object d,
                              @ReturnValue long r, @Param(9) int beyondInt, @Param(12) double beyondDouble,
                              @Param(9) String beyondString, @Param(6) int longAsInt, @Param(5) long intAsLong,
                              @Param(1) String booleanAsString, @Param(3) int charAsInt,
                              @ReturnValue int longReturnAsInt) {
    Seen.add("PrimsProbe", "return " + Seen.show(z) + " " + Seen.show(b) + " " + Seen.show(c) + " " + Seen.show(s)
        + " " + Seen.show(i) + " " + Seen.show(j) + " " + Seen.show(f) + " " + Seen.show(d) + " r=" + r
        + " | " + beyondInt + " " + beyondDouble + " " + beyondString + " " + longAsInt + " " + intAsLong
        + " " + booleanAsString + " " + charAsInt + " " + longReturnAsInt);
  }
}
