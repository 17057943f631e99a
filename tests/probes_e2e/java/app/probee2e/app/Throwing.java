package probee2e.app;

import java.io.IOException;

/** Methods that end by exceptions: checked, unchecked, errors, through recursion, caught inside. */
public class Throwing {
  public static int checked(int x) throws IOException {
    if (x < 0) {
      throw new IOException("neg" + x);
    }
    return x + 1;
  }

  public int unchecked(String s) {
    if (s == null) {
      throw new IllegalStateException("null s");
    }
    return s.length();
  }

  public static int caughtInside(int x) {
    try {
      return checked(x);
    } catch (IOException e) {
      return -100;
    }
  }

  public static void deep(int n) {
    if (n == 0) {
      throw new UnsupportedOperationException("bottom");
    }
    deep(n - 1);
  }

  public static void error() {
    throw new AssertionError("ae");
  }
}
