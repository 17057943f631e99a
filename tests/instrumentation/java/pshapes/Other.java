package pshapes;

/** Not a Target: a probe whose receiver type is Target skips its method. */
public class Other {
  public int instance(int x) {
    return x * 10;
  }
}
