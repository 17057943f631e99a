import java.io.File;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.List;

/**
 * The collections a program can make, one after another, each with a class
 * of a dropped loader and a fresh canary before it: young (allocation),
 * full (System.gc()), histogram (jcmd GC.class_histogram against itself),
 * histolive (jmap -histo:live), dump (HotSpotDiagnosticMXBean.dumpHeap of
 * live objects), metaspace (classes defined until the metaspace's threshold
 * asks for a collection), concurrent (System.gc() under
 * -XX:+ExplicitGCInvokesConcurrent -XX:MaxTenuringThreshold=0, the class
 * and its loader in the old generation first). Run with gc_finish_count's
 * agent (its natives below). Prints per action:
 *
 * <pre>
 * BEGIN ACTION
 * END ACTION finishes N canary gone|standing class unloaded|loaded
 * </pre>
 *
 * N: the GarbageCollectionFinish events the VM posted during the action.
 * Arguments: a scratch directory, then the actions.
 */
public final class CollectionsReported {
  static native long finishes();
  static native void makeCanary();
  static native boolean canaryGone();
  static native void watch(Class<?> klass);
  static native boolean watchedGone();

  public static final class Dropped {
    public static int value = 1;
  }

  static byte[] droppedBytes;
  static volatile Object sink;

  static final class Loader extends ClassLoader {
    Loader() {
      super(null);
    }

    Class<?> define() {
      return defineClass(Dropped.class.getName(), droppedBytes, 0, droppedBytes.length);
    }
  }

  static void dropOne() throws Exception {
    Class<?> c = new Loader().define();
    c.getField("value").getInt(null);
    watch(c);
  }

  static void run(String... command) throws Exception {
    Process p = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD)
        .start();
    if (p.waitFor() != 0) throw new IllegalStateException("failed: " + String.join(" ", command));
  }

  public static void main(String[] args) throws Exception {
    try (InputStream in = CollectionsReported.class.getResourceAsStream("CollectionsReported$Dropped.class")) {
      droppedBytes = in.readAllBytes();
    }
    String bin = System.getProperty("java.home") + File.separator + "bin" + File.separator;
    String pid = Long.toString(ProcessHandle.current().pid());
    for (int i = 1; i < args.length; i++) {
      String action = args[i];
      System.gc();  // the class dropped below meets only the action
      Thread.sleep(200);
      if (action.equals("concurrent")) {
        Class<?> c = new Loader().define();
        watch(c);
        sink = c;
        c = null;
        System.gc();  // concurrent: its young pause moves the class's mirror to the old generation
        Thread.sleep(1000);
        sink = null;
      } else {
        dropOne();
      }
      makeCanary();
      long before = finishes();
      System.out.println("BEGIN " + action);
      switch (action) {
        case "young":
          for (long end = System.nanoTime() + 5_000_000_000L; finishes() == before && System.nanoTime() < end; ) {
            sink = new byte[1024];
          }
          break;
        case "full":
          System.gc();
          break;
        case "histogram":
          run(bin + "jcmd", pid, "GC.class_histogram");
          break;
        case "histolive":
          run(bin + "jmap", "-histo:live", pid);
          break;
        case "dump": {
          File file = new File(args[0], "live-" + pid + ".hprof");
          ManagementFactory.getPlatformMXBean(com.sun.management.HotSpotDiagnosticMXBean.class)
              .dumpHeap(file.getPath(), true);
          if (!file.delete()) throw new IllegalStateException("cannot remove " + file);
          break;
        }
        case "metaspace": {
          List<Class<?>> kept = new ArrayList<>();
          for (long end = System.nanoTime() + 20_000_000_000L; finishes() == before && System.nanoTime() < end; ) {
            kept.add(new Loader().define());
            if (kept.size() > 2000) kept = new ArrayList<>();
          }
          sink = kept = null;
          break;
        }
        case "concurrent":
          System.gc();
          break;
        default:
          throw new IllegalArgumentException(action);
      }
      Thread.sleep(1000);  // a concurrent cycle's last pauses, or its unloading after them
      System.out.println("END " + action + " finishes " + (finishes() - before) + " canary "
          + (canaryGone() ? "gone" : "standing") + " class " + (watchedGone() ? "unloaded" : "loaded"));
    }
  }
}
