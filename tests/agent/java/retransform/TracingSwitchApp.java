import com.corvane.runtime.Core;

/**
 * Switches CPU tracing on and off N times while the agent of
 * RetransformAllAgent retransforms every class beside it; prints "done" and
 * the number of switches at the end. Usage: TracingSwitchApp N
 */
public final class TracingSwitchApp {
  private TracingSwitchApp() {}

  // CPU times and call counts: tracing, which redefines the Callback class.
  private static final long TRACING = 4 | 8;

  public static void main(String[] args) {
    int switches = Integer.parseInt(args[0]);
    int started = 0;
    for (int i = 0; i < switches; i++) {
      if (Core.startCPUProfiling0(TRACING, "", "", 0)) {
        started++;
      }
      work(i);
      Core.stopCPUProfiling0();
    }
    System.out.println("done switches=" + switches + " started=" + started);
  }

  static int sink;

  static void work(int seed) {
    for (int i = 0; i < 1000; i++) {
      sink += Integer.toString(seed + i).hashCode();
    }
  }
}
