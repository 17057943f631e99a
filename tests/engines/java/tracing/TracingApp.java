package tracing;

import com.corvane.api.ProfilingModes;
import com.corvane.runtime.Core;
import java.util.zip.Adler32;

/**
 * A workload whose call tree is known exactly, run on the thread "tracer"
 * under CPU tracing: nested calls at several depths, recursion, exceptions
 * thrown through traced frames, constructors, a static initialiser, a
 * wrapped native method, and classes of several named modules (java.base,
 * java.sql, java.logging). e2e_tracing.py compares the counts in the
 * snapshot with the ones written into its table.
 *
 * Usage: TracingApp startup | TracingApp runtime SNAPSHOT_PATH
 * "startup" expects tracing from the options (the snapshot is taken at
 * exit); "runtime" starts tracing through Core and captures the snapshot.
 */
public final class TracingApp {
  static int ourSink;

  private TracingApp() {
  }

  public static void main(String[] args) throws Exception {
    boolean runtime = args.length > 0 && args[0].equals("runtime");
    if (runtime) {
      Core.startCPUProfiling(ProfilingModes.CPU_TRACING, "", "");
      System.out.println("status=" + Core.getStatus());
    }
    Thread tracer = new Thread(new Worker(), "tracer");
    tracer.start();
    tracer.join();
    if (runtime) {
      String error = Core.captureSnapshot(args[1], 0, 0);
      System.out.println("capture=" + error);
      System.out.println("stop=" + Core.stopCPUProfiling0());
    }
    System.out.println("sink=" + ourSink);
  }

  static final class Worker implements Runnable {
    @Override
    public void run() {
      workload();
    }
  }

  static void workload() {
    for (int i = 0; i < 3; i++) {
      ourSink += a(i);
    }
    ourSink += fact(5);
    for (int i = 0; i < 4; i++) {
      catcher(i);
    }
    for (int i = 0; i < 4; i++) {
      ourSink += new Node(i).value();
    }
    ourSink += Holder.get();
    Adler32 checksum = new Adler32();
    for (int i = 0; i < 5; i++) {
      checksum.update(i);
    }
    ourSink += (int) checksum.getValue();
    ourSink += new java.sql.Timestamp(1000L * ourSink).getNanos();
    ourSink += java.util.logging.Level.parse("FINE").intValue();
  }

  static int a(int i) {
    int sum = 0;
    for (int k = 0; k < 2; k++) {
      sum += b(i + k);
    }
    return sum;
  }

  static int b(int i) {
    return c(i) + i;
  }

  static int c(int x) {
    return x * 7 + 3;
  }

  static int fact(int n) {
    if (n <= 1) {
      return 1;
    }
    return n * fact(n - 1);
  }

  static void catcher(int i) {
    try {
      thrower(i);
    } catch (IllegalStateException e) {
      ourSink += i;
    }
  }

  static void thrower(int i) {
    deep(3, i);
  }

  static void deep(int n, int i) {
    if (n == 0) {
      throw new IllegalStateException("boom");
    }
    deep(n - 1, i + 1);
  }

  static final class Node {
    private final int myValue;

    Node(int value) {
      myValue = value * 3 + 1;
    }

    int value() {
      return myValue + ourSink % 2;
    }
  }

  static final class Holder {
    static final int[] VALUES;

    static {
      VALUES = new int[4];
      for (int i = 0; i < VALUES.length; i++) {
        VALUES[i] = i * i;
      }
    }

    static int get() {
      return VALUES[2] + VALUES[3];
    }
  }
}
