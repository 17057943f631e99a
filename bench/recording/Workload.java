import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Workloads of the recording benchmark, each on several threads; prints
 * the wall time of the work phase (from the moment every thread is ready
 * to the last join) as "work-wall-ns=", the CPU time the worker threads
 * used in it as "work-cpu-ns=" (on a loaded machine the steadier of the
 * two; it leaves out what the VM's own threads do) and the bytes they
 * allocated in it by the VM's count as "work-allocated-bytes=".
 *
 *   alloc N      many small objects, half made in Java, half through JNI
 *                (the JNI ones reach allocation recording today; the Java
 *                ones once allocation sites are instrumented)
 *   javaalloc N  N thousand small objects per thread, all at one
 *                instrumented new site in Java, built into short lists
 *   hashmap N    N thousand puts of new keys into HashMaps, lookups and
 *                removals: the JDK's earliest classes doing the work
 *                (their allocation sites are instrumented once allocation
 *                recording has started)
 *   escape N     N million small objects that never leave the loop that
 *                makes them: the JIT's escape analysis removes them (no
 *                allocation at all) unless something else sees them
 *   monitor N    threads contending for a few monitors, short sections
 *   exception N  throws caught one frame up
 *   deepexception N
 *                N thousand throws each caught 100 frames above the throw
 *                (as parsers, validators and frameworks do), after a
 *                warm-up of the same loop that is not timed, so that the
 *                frames unwound are compiled ones
 */
public final class Workload {
  static final AtomicLong sink = new AtomicLong();
  static final AtomicLong cpu = new AtomicLong();
  static final AtomicLong allocated = new AtomicLong();

  static final class Point {
    final long x;
    final long y;

    Point(long x, long y) {
      this.x = x;
      this.y = y;
    }
  }

  static final class Small {
    long a;
    Small next;
  }

  static native long allocThroughJNI(Class<?> type, int count);

  public static void main(String[] args) throws Exception {
    String kind = args[0];
    int threads = Integer.parseInt(args[1]);
    int work = Integer.parseInt(args[2]);
    if (kind.equals("alloc")) System.loadLibrary("benchalloc");
    Object[] locks = {new Object(), new Object(), new Object()};
    com.sun.management.ThreadMXBean mx = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
    Thread[] all = new Thread[threads];
    CyclicBarrier ready = new CyclicBarrier(threads + 1);
    for (int t = 0; t < threads; t++) {
      final int id = t;
      all[t] = new Thread(() -> {
        if (kind.equals("deepexception")) deepExceptions(WARM_UP_THROWS);
        await(ready);
        long cpuStart = mx.getCurrentThreadCpuTime();
        long bytesStart = mx.getCurrentThreadAllocatedBytes();
        switch (kind) {
          case "alloc": alloc(work); break;
          case "javaalloc": allocInJava(work); break;
          case "hashmap": hashMaps(work); break;
          case "escape": escape(work); break;
          case "monitor": contend(locks[id % locks.length], work); break;
          case "deepexception": deepExceptions(work * 1000); break;
          default: exceptions(work); break;
        }
        cpu.addAndGet(mx.getCurrentThreadCpuTime() - cpuStart);
        allocated.addAndGet(mx.getCurrentThreadAllocatedBytes() - bytesStart);
      }, "Worker-" + t);
    }
    for (Thread t : all) t.start();
    await(ready);
    long start = System.nanoTime();
    for (Thread t : all) t.join();
    System.out.println("work-wall-ns=" + (System.nanoTime() - start));
    System.out.println("work-cpu-ns=" + cpu.get());
    System.out.println("work-allocated-bytes=" + allocated.get());
    System.out.println("sink=" + sink.get());
  }

  // 1000 small objects in a list; the head's field keeps the JIT from
  // dropping them.
  static long thousandSmall() {
    Small head = null;
    for (int j = 0; j < 1000; j++) {
      Small s = new Small();
      s.a = j;
      s.next = head;
      head = s;
    }
    return head.a;
  }

  static void alloc(int work) {
    long sum = 0;
    for (int i = 0; i < work; i++) {
      sum += thousandSmall() + allocThroughJNI(Small.class, 1000);
    }
    sink.addAndGet(sum);
  }

  static void allocInJava(int work) {
    long sum = 0;
    for (int i = 0; i < work; i++) {
      sum += thousandSmall();
    }
    sink.addAndGet(sum);
  }

  // Maps of 1000 boxed keys, filled, read and emptied: nodes, boxes and
  // tables all made inside java.util and java.lang.
  static void hashMaps(int work) {
    long sum = 0;
    for (int i = 0; i < work; i++) {
      java.util.HashMap<Integer, Integer> map = new java.util.HashMap<>();
      for (int k = 0; k < 1000; k++) {
        map.put(k * 31 + i, k);
      }
      for (int k = 0; k < 1000; k++) {
        Integer v = map.get(k * 31 + i);
        sum += v == null ? 0 : v;
      }
      for (int k = 0; k < 1000; k += 2) {
        map.remove(k * 31 + i);
      }
      sum += map.size();
    }
    sink.addAndGet(sum);
  }

  // Each Point is made, read and dropped in one iteration: compiled, the
  // loop allocates nothing.
  static void escape(int work) {
    long sum = 0;
    for (int i = 0; i < work * 1000000; i++) {
      Point p = new Point(i, sum);
      sum += p.x ^ p.y;
    }
    sink.addAndGet(sum);
  }

  static void contend(Object lock, int work) {
    long sum = 0;
    for (int i = 0; i < work * 1000; i++) {
      synchronized (lock) {
        for (int j = 0; j < 200; j++) sum += j ^ i;
      }
    }
    sink.addAndGet(sum);
  }

  static void exceptions(int work) {
    long sum = 0;
    for (int i = 0; i < work * 1000; i++) {
      try {
        sum += thrower(i);
      } catch (IllegalArgumentException e) {
        sum++;
      }
    }
    sink.addAndGet(sum);
  }

  static int thrower(int i) {
    if ((i & 1) == 0) throw new IllegalArgumentException();
    return i;
  }

  static final int DEPTH = 100;
  static final int WARM_UP_THROWS = 20000;

  static void deepExceptions(int throwCount) {
    long sum = 0;
    for (int i = 0; i < throwCount; i++) {
      sum += catchAtTop(i);
    }
    sink.addAndGet(sum);
  }

  // A method of its own, called once per throw, so that the JIT compiles
  // the catching frame as it compiles the others.
  static int catchAtTop(int i) {
    try {
      return down(DEPTH, i);
    } catch (IllegalStateException e) {
      return 1;
    }
  }

  // depth frames of this method above the throw.
  static int down(int depth, int i) {
    if (depth == 1) throw new IllegalStateException();
    return down(depth - 1, i) + i;
  }

  static void await(CyclicBarrier barrier) {
    try {
      barrier.await();
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }
}
