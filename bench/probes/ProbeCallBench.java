import com.corvane.probes.MethodPattern;

/**
 * Cost of one call of a method carrying a probe with empty onEnter and
 * onReturn, next to the same method without it, in one run. The two
 * methods of ProbeCallBench.Target have the same body; the probe's pattern
 * names only one. A third copy carries a probe that reads its argument and
 * its boxed return value. Rounds alternate between them; medians are printed.
 *
 * Usage: java -agentpath:libcvpagent.so=probe=ProbeCallBench$EmptyProbe,probe=...$ValueProbe,
 *        probe=...$CountingProbe,probeclasspath=<dir>
 *        -cp <archive>:<dir> ProbeCallBench [calls] [rounds]
 */
public final class ProbeCallBench {
  static int ourSink;
  static int ourEnters;

  private ProbeCallBench() {
  }

  /** The probe: nothing but the calls the inserted code makes. */
  @MethodPattern("ProbeCallBench$Target:probed(int)")
  public static final class EmptyProbe {
    private EmptyProbe() {
    }

    public static void onEnter() {
    }

    public static void onReturn() {
    }
  }

  /** Reads the argument and the boxed return value: the cost of values. */
  @MethodPattern("ProbeCallBench$Target:valued(int)")
  public static final class ValueProbe {
    private ValueProbe() {
    }

    public static void onEnter(@com.corvane.probes.Param(1) int i) {
      ourArguments += i;
    }

    public static void onReturn(@com.corvane.probes.ReturnValue Object value) {
      ourLastValue = value;
    }
  }

  static int ourArguments;
  static Object ourLastValue;

  /** Counts its calls: tells that the probes really are in place. */
  @MethodPattern("ProbeCallBench$Target:check()")
  public static final class CountingProbe {
    private CountingProbe() {
    }

    public static void onEnter() {
      ourEnters++;
    }
  }

  static final class Target {
    private Target() {
    }

    static int probed(int i) {
      return (i * 31) ^ (i >>> 3);
    }

    static int plain(int i) {
      return (i * 31) ^ (i >>> 3);
    }

    static int valued(int i) {
      return (i * 31) ^ (i >>> 3);
    }

    static void check() {
    }
  }

  public static void main(String[] args) {
    int calls = args.length > 0 ? Integer.parseInt(args[0]) : 20_000_000;
    int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 9;
    Target.check();
    Target.valued(1000);
    if (ourEnters != 1 || ourArguments != 1000 || !Integer.valueOf(Target.plain(1000)).equals(ourLastValue)) {
      throw new IllegalStateException("the probes are not in place (register with probe=...)");
    }
    long[] probed = new long[rounds];
    long[] plain = new long[rounds];
    long[] valued = new long[rounds];
    for (int i = 0; i < 3; i++) {
      probedLoop(calls / 4);
      plainLoop(calls / 4);
      valuedLoop(calls / 4);
    }
    for (int r = 0; r < rounds; r++) {
      plain[r] = plainLoop(calls);
      probed[r] = probedLoop(calls);
      valued[r] = valuedLoop(calls);
    }
    double probedNs = median(probed) / (double) calls;
    double plainNs = median(plain) / (double) calls;
    double valuedNs = median(valued) / (double) calls;
    System.out.printf("calls per round %d, rounds %d%n", calls, rounds);
    System.out.printf("method without probe     %8.2f ns per call%n", plainNs);
    System.out.printf("method with empty probe  %8.2f ns per call%n", probedNs);
    System.out.printf("cost of the probe        %8.2f ns per call%n", probedNs - plainNs);
    System.out.printf("ratio probed / plain     %8.2f%n", probedNs / plainNs);
    System.out.printf("with a probe reading its argument and boxed return value %8.2f ns per call (ratio %.2f)%n",
        valuedNs, valuedNs / plainNs);
    System.out.println("sink " + ourSink);
  }

  static long probedLoop(int calls) {
    long start = System.nanoTime();
    int sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += Target.probed(i);
    }
    ourSink += sink;
    return System.nanoTime() - start;
  }

  static long valuedLoop(int calls) {
    long start = System.nanoTime();
    int sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += Target.valued(i);
    }
    ourSink += sink;
    return System.nanoTime() - start;
  }

  static long plainLoop(int calls) {
    long start = System.nanoTime();
    int sink = 0;
    for (int i = 0; i < calls; i++) {
      sink += Target.plain(i);
    }
    ourSink += sink;
    return System.nanoTime() - start;
  }

  static long median(long[] values) {
    long[] sorted = values.clone();
    java.util.Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }
}
