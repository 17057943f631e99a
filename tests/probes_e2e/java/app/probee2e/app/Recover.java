package probee2e.app;

/** Methods whose exceptions a probe turns into return values. */
public class Recover {
  public static int parse(String s, int fallback) {
    return Integer.parseInt(s);
  }

  public static long parseLong(String s) {
    return Long.parseLong(s);
  }

  public static void quietFail(String why) {
    throw new IllegalArgumentException(why);
  }

  public static int quietInt() {
    throw new IllegalArgumentException("quietInt");
  }

  public static int mixedValue(int x) {
    if (x < 0) {
      throw new IllegalArgumentException("neg");
    }
    return x * 3;
  }

  public static int mixedNoValue(int x) {
    if (x < 0) {
      throw new IllegalArgumentException("neg");
    }
    return x * 3;
  }
}
