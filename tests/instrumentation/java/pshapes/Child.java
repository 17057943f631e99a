package pshapes;

/** Constructors whose super call has computed and allocated arguments. */
public class Child extends Target {
  public Child(String s) {
    super(new StringBuilder(s).length() > 2 ? s.length() : -1);
    if (s.isEmpty()) {
      throw new IllegalArgumentException("empty");
    }
  }

  // Throws before the super call: no exception callback may see it.
  public Child(Object o) {
    super(o.hashCode());
  }

  @Override
  public int instance(int x) {
    return super.instance(x) * 2;
  }
}
