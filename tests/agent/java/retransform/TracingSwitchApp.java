import com.corvane.runtime.Core;

/**
 * Switches CPU tracing on and off while the agent of RetransformAllAgent
 * retransforms every class beside it, until its rounds are over and at least
 * N times; prints "done" and the number of switches at the end.
 * Usage: TracingSwitchApp N
 */
public final class TracingSwitchApp {
  private TracingSwitchApp() {}

  // CPU times and call counts: tracing, which redefines the Callback class.
  private static final long TRACING = 4 | 8;

  public static void main(String[] args) {
    int least = Integer.parseInt(args[0]);
    int switches = 0;
    int started = 0;
    while (switches < least || !RetransformAllAgent.isFinished()) {
      if (Core.startCPUProfiling0(TRACING, "", "", 0)) {
        started++;
      }
      work(switches);
      Core.stopCPUProfiling0();
      switches++;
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
