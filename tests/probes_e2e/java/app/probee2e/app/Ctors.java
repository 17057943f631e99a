package probee2e.app;

/** Constructors: a body that throws after super(), this() delegation, nested and inner classes. */
public class Ctors {
  public final int v;

  public Ctors(int v) {
    super();
    if (v < 0) {
      throw new IllegalArgumentException("v" + v);
    }
    this.v = v;
  }

  public Ctors(String s) {
    this(s.length());
  }

  /** Matched by its simple name, Nested. */
  public static class Nested {
    public final int n;

    public Nested(int n) {
      this.n = n;
    }
  }

  /** Its constructor's first parameter is the outer instance. */
  public class Member {
    public final int m;

    public Member(int m) {
      this.m = m + v;
    }
  }
}
