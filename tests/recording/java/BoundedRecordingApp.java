import com.corvane.runtime.Core;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Programs whose recording must stay bounded: what the agent keeps for the
 * objects and classes that die, and what it costs the program while it looks
 * for them.
 *
 * <pre>
 * churn COLLECTIONS SECONDS
 *     allocates small objects as fast as it can, keeping the last 1,000,
 *     until the collectors have counted COLLECTIONS collections or SECONDS
 *     have passed; prints "at MS collections C allocs N rss MB" every 250 ms
 *     (the collections, allocations and resident memory so far) and "allocs
 *     N collections C" at the end
 * classes COUNT KEEP_EACH SNAPSHOT
 *     defines COUNT classes gen.GenI, each through a class loader of its
 *     own, keeps every KEEP_EACH-th, collects until the others are unloaded
 *     (at most 5 s), prints "unloaded N" (the VM's count of the program's
 *     classes), then captures a performance snapshot to SNAPSHOT
 * collecting CLASSES SECONDS
 *     defines CLASSES classes as above and keeps them all; then, beside a
 *     daemon thread calling System.gc() without pause, allocates small
 *     objects for SECONDS and prints "allocs N ... longestGapMs G" (the
 *     longest time between two of its allocations) and "done EPOCH_MS" (with
 *     the collections paused meanwhile), then returns from main with the
 *     collections going on
 * </pre>
 */
public final class BoundedRecordingApp {
  static final Object[] ring = new Object[1000];
  static volatile boolean collecting = true;

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "churn":
        churn(Long.parseLong(args[1]), Long.parseLong(args[2]));
        break;
      case "classes":
        classes(Integer.parseInt(args[1]), Integer.parseInt(args[2]), args[3]);
        break;
      case "collecting":
        collecting(Integer.parseInt(args[1]), Long.parseLong(args[2]));
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
  }

  static void churn(long collections, long seconds) throws Exception {
    long start = System.nanoTime();
    long nextReading = start;
    long end = start + seconds * 1_000_000_000L;
    long count = 0;
    long seen = 0;
    for (;;) {
      for (int i = 0; i < 1024; i++) {
        ring[(int) (count % ring.length)] = new long[1];
        count++;
      }
      long now = System.nanoTime();
      if (now >= nextReading) {
        seen = collections();
        System.out.println("at " + (now - start) / 1_000_000L + " collections " + seen + " allocs " + count
            + " rss " + rssMB());
        nextReading = now + 250_000_000L;
      }
      if (seen >= collections || now >= end) {
        break;
      }
    }
    System.out.println("allocs " + count + " collections " + collections());
  }

  /** The collections the VM's collectors have counted, of every kind. */
  static long collections() {
    long count = 0;
    for (GarbageCollectorMXBean collector : ManagementFactory.getGarbageCollectorMXBeans()) {
      count += Math.max(collector.getCollectionCount(), 0);
    }
    return count;
  }

  static long rssMB() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024;
      }
    }
    return -1;
  }

  static void classes(int count, int keepEach, String snapshot) throws Exception {
    long unloadedBefore = ManagementFactory.getClassLoadingMXBean().getUnloadedClassCount();
    long start = System.nanoTime();
    List<Class<?>> kept = defineKeeping(count, keepEach);
    System.out.println("defined in " + (System.nanoTime() - start) / 1_000_000 + " ms");
    start = System.nanoTime();
    long dropped = count - kept.size();
    // A class may stay reachable a while from a frame's stale slot: the
    // collections go on for a few seconds at most.
    long deadline = System.nanoTime() + 5_000_000_000L;
    long unloaded = 0;
    while (unloaded < dropped && System.nanoTime() < deadline) {
      System.gc();
      unloaded = ManagementFactory.getClassLoadingMXBean().getUnloadedClassCount() - unloadedBefore;
    }
    System.out.println("unloaded " + unloaded);
    System.out.println("collected in " + (System.nanoTime() - start) / 1_000_000 + " ms");
    start = System.nanoTime();
    String error = Core.capturePerformanceSnapshot(snapshot);
    System.out.println("captured in " + (System.nanoTime() - start) / 1_000_000 + " ms");
    System.out.println(error == null ? "snapshot " + snapshot : "no snapshot: " + error);
    System.out.println("kept " + kept.size());
  }

  static List<Class<?>> defineKeeping(int count, int keepEach) throws Exception {
    List<Class<?>> kept = new ArrayList<>();
    for (int i = 0; i < count; i++) {
      Class<?> klass = define("gen.Gen" + i);
      if (i % keepEach == 0) {
        kept.add(klass);
      }
    }
    return kept;
  }

  static void collecting(int classes, long seconds) throws Exception {
    List<Class<?>> kept = defineKeeping(classes, 1);
    Runnable collect = () -> {
      while (collecting) {
        System.gc();
      }
    };
    Thread collector = new Thread(collect, "collector");
    collector.setDaemon(true);
    collector.start();
    long start = System.nanoTime();
    long end = start + seconds * 1_000_000_000L;
    long count = 0;
    long longestGap = 0;
    for (long last = start, now = start; now < end; last = now) {
      ring[(int) (count % ring.length)] = new long[1];
      count++;
      now = System.nanoTime();
      longestGap = Math.max(longestGap, now - last);
    }
    // The collections pause while the results are printed: the first string
    // concatenation spins up method handles, whose objects would otherwise
    // be recorded a few a collection, for minutes. They go on through the
    // exit.
    collecting = false;
    collector.join();
    System.out.println("allocs " + count + " classes " + kept.size() + " longestGapMs " + longestGap / 1_000_000);
    System.out.println("done " + System.currentTimeMillis());
    collecting = true;
    Thread again = new Thread(collect, "collector");
    again.setDaemon(true);
    again.start();
  }

  /** A new empty class of that name in a loader of its own, linked. */
  static Class<?> define(String name) throws Exception {
    OwnLoader loader = new OwnLoader();
    loader.define(name, emptyClass(name.replace('.', '/')));
    return Class.forName(name, true, loader);
  }

  static final class OwnLoader extends ClassLoader {
    OwnLoader() {
      super(BoundedRecordingApp.class.getClassLoader());
    }

    void define(String name, byte[] bytes) {
      defineClass(name, bytes, 0, bytes.length);
    }
  }

  /** The class file of "public class NAME {}" without a constructor. */
  static byte[] emptyClass(String internalName) throws IOException {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream(80);
    DataOutputStream out = new DataOutputStream(bytes);
    out.writeInt(0xCAFEBABE);
    out.writeShort(0);
    out.writeShort(52);
    out.writeShort(5);  // constant pool: #1 name, #2 class #1, #3 super's name, #4 class #3
    out.writeByte(1);
    out.writeUTF(internalName);
    out.writeByte(7);
    out.writeShort(1);
    out.writeByte(1);
    out.writeUTF("java/lang/Object");
    out.writeByte(7);
    out.writeShort(3);
    out.writeShort(0x0021);  // public, super
    out.writeShort(2);
    out.writeShort(4);
    out.writeShort(0);  // interfaces
    out.writeShort(0);  // fields
    out.writeShort(0);  // methods
    out.writeShort(0);  // attributes
    out.flush();
    return bytes.toByteArray();
  }
}
