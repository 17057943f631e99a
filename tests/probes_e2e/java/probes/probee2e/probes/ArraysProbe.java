package probee2e.probes;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.ReturnValue;
import java.util.List;
import probee2e.record.Seen;

/**
 * Array and object parameters and an array return value, each as declared,
 * as Object, and as a type that differs (null). "String" and "Object" in
 * the pattern are widened to java.lang; "String[][]" is not.
 */
@MethodPattern("probee2e.app.Refs:arrays(int[], java.lang.String[][], Object, String, java.util.List)")
public class ArraysProbe {
  public static void onEnter(@Param(1) int[] a, @Param(2) String[][] names, @Param(3) Object o, @Param(4) String s,
                             @Param(5) List<?> l, @Param(1) long[] wrongArray, @Param(3) String objectAsString,
                             @Param(4) Object stringAsObject, @Param(2) Object[] namesAsObjects) {
    Seen.add("ArraysProbe", "enter " + Seen.show(a) + " " + Seen.show(names) + " " + Seen.show(o) + " " + s + " "
        + Seen.show(l) + " | " + Seen.show(wrongArray) + " " + objectAsString + " " + Seen.show(stringAsObject) + " "
        + Seen.show(namesAsObjects));
  }

  public static void onReturn(@ReturnValue String[] r, @ReturnValue Object asObject, @ReturnValue int[] wrongType,
                              @Param(1) int[] a) {
    Seen.add("ArraysProbe", "return " + Seen.show(r) + " " + Seen.show(asObject) + " " + Seen.show(wrongType) + " "
        + Seen.show(a));
  }
}
