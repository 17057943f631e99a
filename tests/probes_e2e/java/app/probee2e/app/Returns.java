package probee2e.app;

/** One method per return type. */
public class Returns {
  public static boolean rZ() {
    return true;
  }

  public static byte rB() {
    return -2;
  }

  public static char rC() {
    return 'q';
  }

  public static short rS() {
    return 300;
  }

  public static int rI() {
    return 70000;
  }

  public static long rJ() {
    return 1L << 33;
  }

  public static float rF() {
    return 1.5f;
  }

  public static double rD() {
    return -2.25;
  }

  public static int[] rInts() {
    return new int[] {4, 5};
  }

  public static String rStr() {
    return "str";
  }

  public static Object rObj() {
    return "o";
  }

  public static void rVoid() {
  }
}
