import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Workloads of the recording benchmark, each on several threads; prints
 * the wall time of the work phase (first start to last join) as
 * "work-wall-ns=" and the CPU time the worker threads used as
 * "work-cpu-ns=" (on a loaded machine the steadier of the two; it leaves
 * out what the VM's own threads do).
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
 *   monitor N    threads contending for a few monitors, short sections
 *   exception N  throws caught one frame up
 */
public final class Workload {
  static final AtomicLong sink = new AtomicLong();
  static final AtomicLong cpu = new AtomicLong();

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
    ThreadMXBean mx = ManagementFactory.getThreadMXBean();
    Thread[] all = new Thread[threads];
    for (int t = 0; t < threads; t++) {
      final int id = t;
      all[t] = new Thread(() -> {
        switch (kind) {
          case "alloc": alloc(work); break;
          case "javaalloc": allocInJava(work); break;
          case "hashmap": hashMaps(work); break;
          case "monitor": contend(locks[id % locks.length], work); break;
          default: exceptions(work); break;
        }
        cpu.addAndGet(mx.getCurrentThreadCpuTime());
      }, "Worker-" + t);
    }
    long start = System.nanoTime();
    for (Thread t : all) t.start();
    for (Thread t : all) t.join();
    System.out.println("work-wall-ns=" + (System.nanoTime() - start));
    System.out.println("work-cpu-ns=" + cpu.get());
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
}
