package probeagent.probes;

import com.corvane.probes.MethodPattern;

/** A probe with a nested probe: listed once, by its top-level name. */
@MethodPattern("probeagent.Target:other()")
public final class OuterProbe {
  public static int ourCalls;

  private OuterProbe() {
  }

  public static void onEnter() {
    ourCalls++;
  }

  /** The nested probe. */
  @MethodPattern("probeagent.Target:third()")
  public static final class Inner {
    public static int ourCalls;

    private Inner() {
    }

    public static void onEnter() {
      ourCalls++;
    }
  }
}
