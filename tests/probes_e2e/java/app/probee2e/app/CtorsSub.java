package probee2e.app;

/**
 * Constructors whose super() arguments branch, throw, or build objects and
 * store them (new/dup then dup_x1 or dup_x2) while this is not initialised.
 */
public class CtorsSub extends Ctors {
  public CtorsSub(int v) {
    super(v > 0 ? v : -v);
  }

  public CtorsSub(String s) {
    super(check(s));
  }

  public CtorsSub(Holder h) {
    super((h.box = new Box(3)).n);
  }

  public CtorsSub(Box[] slot) {
    super((slot[0] = new Box(4)).n);
  }

  static int check(String s) {
    if (s == null) {
      throw new IllegalArgumentException("no s");
    }
    return s.length();
  }

  /** A field written inside a super() argument. */
  public static class Holder {
    public Box box;
  }

  /** A value built inside a super() argument. */
  public static class Box {
    public final int n;

    public Box(int n) {
      this.n = n;
    }
  }
}
