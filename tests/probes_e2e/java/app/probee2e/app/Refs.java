package probee2e.app;

import java.util.List;

/** Arrays and objects as parameters and as the return value. */
public class Refs {
  public static String[] arrays(int[] a, String[][] names, Object o, String s, List<String> l) {
    String[] out = new String[a.length];
    for (int i = 0; i < a.length; i++) {
      out[i] = names[i % names.length][0] + a[i];
    }
    return out;
  }
}
