package probee2e.app;

/** A static initializer is a method that "*" selects; it runs once, at first use. */
public class StaticInit {
  static final long STAMP = System.nanoTime() != 0 ? 5 : 6;

  public static long value() {
    return STAMP;
  }
}
