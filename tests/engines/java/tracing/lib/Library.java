package tracing.lib;

/**
 * A library whose package the tracing tests filter: its methods are
 * recorded only where unfiltered code calls them, and the exceptions it
 * throws and catches inside itself must not count its entry again.
 */
public final class Library {
  /** Called back by the library after each caught exception. */
  public interface Visitor {
    void visit(int i);
  }

  private static int ourSink;

  private Library() {
  }

  /** Catches `rounds` exceptions thrown below it, calling visitor after each. */
  public static int catchMany(int rounds, Visitor visitor) {
    for (int i = 0; i < rounds; i++) {
      try {
        thrower(i);
      } catch (IllegalStateException e) {
        ourSink += helper(i);
      }
      visitor.visit(i);
    }
    return ourSink;
  }

  /** Filtered calls two deep, the exceptions caught in the inner one. */
  public static int nested(int rounds, Visitor visitor) {
    return middle(rounds, visitor) + helper(rounds);
  }

  /** Ends its thread with an exception nobody catches. */
  public static void failing(int rounds) {
    for (int i = 0; i < rounds; i++) {
      ourSink += helper(i);
    }
    throw new IllegalArgumentException("uncaught on purpose");
  }

  private static int middle(int rounds, Visitor visitor) {
    for (int i = 0; i < rounds; i++) {
      try {
        thrower(i);
      } catch (IllegalStateException e) {
        ourSink += helper(i);
        visitor.visit(i);
      }
    }
    return ourSink;
  }

  private static void thrower(int i) {
    if (i >= 0) {
      throw new IllegalStateException("caught inside the library");
    }
  }

  private static int helper(int i) {
    return i * 3 + 1;
  }
}
