import com.corvane.api.ProfilingModes;
import com.corvane.runtime.Core;

/** Profiles one stretch of the program from its own code: CPU sampling around it, then a snapshot. */
public class RuntimeControlDemo {
  /** The agent's classes are there only when the agent runs in this JVM. */
  static final boolean AGENT = agentRuns();
  static volatile long sink;

  public static void main(String[] args) {
    String snapshot = args.length > 0 ? args[0] : "window.snapshot";
    setUp();  // not in the snapshot: sampling is off

    // true: sampling runs from here on; false: CPU profiling (sampling or tracing) runs already
    boolean started = AGENT && Core.startCPUProfiling0(ProfilingModes.CPU_SAMPLING, null, null, 0);
    work();  // the stretch in the snapshot
    if (!AGENT) {
      System.out.println("not profiled: java was started without -agentpath:<path>/libcvpagent.so");
      return;
    }
    int stopped = Core.stopCPUProfiling0();  // 2: sampling stopped, 1: tracing stopped, 0: none ran
    String error = Core.capturePerformanceSnapshot(snapshot);  // null: written, else why not
    System.out.println("started " + started + ", stopped " + stopped + ", "
        + (error == null ? "snapshot " + snapshot : error));
  }

  static boolean agentRuns() {
    try {
      Class.forName("com.corvane.runtime.Core");
      return true;
    } catch (ClassNotFoundException e) {
      return false;
    }
  }

  static void setUp() {
    sink += spin(200_000_000L);
  }

  static void work() {
    sink += spin(800_000_000L);
  }

  static long spin(long n) {
    long x = 0;
    for (long i = 0; i < n; i++) {
      x = x * 31 + (i ^ (x >>> 7));
    }
    return x;
  }
}
