package probeagent.probes;

import com.corvane.probes.MethodPattern;

import java.util.concurrent.atomic.AtomicLong;

/**
 * Counts entries and returns of the probed work() methods, in total and per
 * thread (the racing threads check their own calls).
 */
@MethodPattern({"probeagent.Target:work()", "probeagent.RaceTarget:work()"})
public final class CountingProbe {
  public static final AtomicLong ENTERS = new AtomicLong();
  public static final AtomicLong RETURNS = new AtomicLong();
  private static final ThreadLocal<long[]> PER_THREAD = ThreadLocal.withInitial(() -> new long[2]);

  private CountingProbe() {
  }

  public static void onEnter() {
    ENTERS.incrementAndGet();
    PER_THREAD.get()[0]++;
  }

  public static void onReturn() {
    RETURNS.incrementAndGet();
    PER_THREAD.get()[1]++;
  }

  /** This thread's entries and returns so far. */
  public static long[] mine() {
    return PER_THREAD.get().clone();
  }
}
