package probee2e.app;

/** Methods whose return value a probe replaces (only those of its return type). */
public class Replace {
  public static int twice(int x) {
    return 2 * x;
  }

  public static long twiceLong(long x) {
    return 2 * x;
  }

  public int sign(int x) {
    if (x > 0) {
      return 1;
    }
    if (x < 0) {
      return -1;
    }
    return 0;
  }

  public static void nothing(int x) {
    if (x < 0) {
      throw new IllegalArgumentException();
    }
  }

  public static String nameOf(int x) {
    return "n" + x;
  }

  public static int nameLen(String s) {
    return s.length();
  }

  public static Object nameObj() {
    return "object";
  }
}
