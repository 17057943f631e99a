package probee2e.app;

/** Methods whose probes pass onEnter's int, long and Object results to the exit callbacks. */
public class Counter {
  private int myTotal;

  public int inc(int by) {
    myTotal += by;
    return myTotal;
  }

  public static long add(long a, long b) {
    return Math.addExact(a, b);
  }

  public String label(String s) {
    return "[" + s + "]";
  }
}
