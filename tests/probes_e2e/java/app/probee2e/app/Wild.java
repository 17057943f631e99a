package probee2e.app;

/** Methods selected, or not, by wildcard method and parameter patterns. */
public class Wild {
  public String getA() {
    return "a";
  }

  public String getB() {
    return "b";
  }

  public String get() {
    return "";
  }

  public String fetch() {
    return "f";
  }

  public String getWith(int x) {
    return "w" + x;
  }

  public static int pick(int a) {
    return 1;
  }

  public static int pick(int a, long b) {
    return 2;
  }

  public static int pick(int a, String s) {
    return 3;
  }

  public static int pick(long a, int b) {
    return 4;
  }

  public void run() {
  }

  public static String wildAnyClass(int x) {
    return "w" + x;
  }

  public String self() {
    return "me";
  }
}
