import com.corvane.api.ProfilingModes;
import com.corvane.runtime.Core;

/**
 * Cost of one traced call next to its floor, measured in the same run.
 *
 * The floor is what any tracer of this kind must pay per call: two JNI
 * transitions and two reads of the thread's CPU clock (here two calls of
 * Core.getCurrentThreadCPUTimeNs, a native that reads that clock). The cost
 * of a traced call is the time of a loop of calls to an instrumented method
 * with tracing on, less the same loop with tracing off (the Callback class
 * idle, its empty bodies inlined). Rounds alternate; medians are printed.
 *
 * Usage: java -agentpath:libcvpagent.so -cp <archive>:<this> TracedCallBench [calls] [rounds]
 */
public final class TracedCallBench {
  static int ourSink;

  private TracedCallBench() {
  }

  public static void main(String[] args) {
    int calls = args.length > 0 ? Integer.parseInt(args[0]) : 2_000_000;
    int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 9;
    long[] traced = new long[rounds];
    long[] idle = new long[rounds];
    long[] floor = new long[rounds];
    // Warm-up: every loop compiled in both Callback forms.
    for (int i = 0; i < 3; i++) {
      loop(calls / 4);
      floorLoop(calls / 4);
      start();
      loop(calls / 4);
      stop();
    }
    for (int r = 0; r < rounds; r++) {
      idle[r] = loop(calls);
      floor[r] = floorLoop(calls);
      start();
      traced[r] = loop(calls);
      stop();
    }
    double tracedNs = median(traced) / (double) calls;
    double idleNs = median(idle) / (double) calls;
    double floorNs = median(floor) / (double) calls;
    double costNs = tracedNs - idleNs;
    System.out.printf("calls per round %d, rounds %d%n", calls, rounds);
    System.out.printf("loop with tracing off  %8.1f ns per call%n", idleNs);
    System.out.printf("loop with tracing on   %8.1f ns per call%n", tracedNs);
    System.out.printf("cost of a traced call  %8.1f ns%n", costNs);
    System.out.printf("floor (2 JNI + 2 CPU clock reads) %8.1f ns%n", floorNs);
    System.out.printf("ratio cost / floor     %8.2f   (goal <= 1.5)%n", costNs / floorNs);
    System.out.println("sink " + ourSink);
  }

  static void start() {
    Core.startCPUProfiling(ProfilingModes.CPU_TRACING, "", "");
  }

  static void stop() {
    if (Core.stopCPUProfiling0() != 1) {
      throw new IllegalStateException("tracing was not running");
    }
  }

  static long loop(int calls) {
    long start = System.nanoTime();
    int sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += step(i);
    }
    ourSink += sink;
    return System.nanoTime() - start;
  }

  static long floorLoop(int calls) {
    long start = System.nanoTime();
    long sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += Core.getCurrentThreadCPUTimeNs();
      sink -= Core.getCurrentThreadCPUTimeNs();
    }
    ourSink += (int) sink;
    return System.nanoTime() - start;
  }

  /** Instrumented: long enough not to count as a getter. */
  static int step(int i) {
    return (i * 31) ^ (i >>> 3);
  }

  static long median(long[] values) {
    long[] sorted = values.clone();
    java.util.Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }
}
