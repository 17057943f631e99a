package probee2e.app;

/** Methods that assign their parameters: the exit callbacks must see the values passed in. */
public class Mutate {
  public static String mutate(int a, String s, long j, double d) {
    a += 5;
    s = s + "!";
    j = j * 2;
    d = -d;
    for (int i = 0; i < 3; i++) {
      a++;
    }
    return a + s + j + d;
  }

  public int[] mutateArray(int[] arr) {
    arr[0] = 9;
    arr = new int[] {1};
    return arr;
  }

  public static void mutateThrow(int a) {
    a = a * 10;
    throw new IllegalStateException("t" + a);
  }

  public static int onlyIinc(int a) {
    a++;
    return a;
  }
}
