package pshapes;

/** Not a Target: a probe whose receiver type is Target skips its method. */
public class Other {
  public int risky(int x) {
    if (x < 0) {
      throw new IllegalStateException("other" + x);
    }
    return x;
  }

  public int instance(int x) {
    return x * 10;
  }
}
