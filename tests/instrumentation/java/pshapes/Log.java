package pshapes;

import java.util.Arrays;

/** Where the program and the probes print, in order. */
public final class Log {
  private Log() {
  }

  public static void p(String line) {
    System.out.println(line);
  }

  public static String str(Object value) {
    if (value instanceof Object[]) {
      return Arrays.deepToString((Object[]) value);
    }
    return String.valueOf(value);
  }
}
