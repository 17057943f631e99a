import com.corvane.runtime.Core;

import java.io.File;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;

/**
 * A class of a loader that is dropped between two snapshots, while the test
 * driver runs a heap inspection (jcmd GC.class_histogram) against this
 * process. The steps wait for the driver through files of the work
 * directory: this program writes "wrote-N" after step N and waits for
 * "go-N" before the next. The first snapshot comes after a System.gc(), so
 * that a look for unloaded classes has asked about every class before the
 * loader is dropped, and after the agent has asked the VM for its collector
 * (the driver waits for that line of the agent's log). Then:
 * second.snapshot, right after the inspection, and third.snapshot, right
 * after the second. Arguments: the work directory, the directory of the
 * class to unload (unload.Unloadable, kept out of the class path).
 */
public final class ClassUnloadsApp {
  static Object held;

  static void step(File dir, int n) throws Exception {
    Files.write(new File(dir, "wrote-" + n).toPath(), new byte[0]);
    File go = new File(dir, "go-" + n);
    for (long deadline = System.nanoTime() + 120_000_000_000L; !go.exists(); Thread.sleep(20)) {
      if (System.nanoTime() > deadline) throw new IllegalStateException("the driver did not answer step " + n);
    }
  }

  static void capture(File dir, String name) {
    String error = Core.capturePerformanceSnapshot(new File(dir, name).getPath());
    if (error != null) throw new IllegalStateException(name + ": " + error);
  }

  /** The class, held through a static field only, and its loader's weak reference. */
  static WeakReference<ClassLoader> load(File classes) throws Exception {
    URLClassLoader loader = new URLClassLoader(new URL[] {classes.toURI().toURL()}, null);
    Class<?> c = Class.forName("unload.Unloadable", true, loader);
    held = c.getDeclaredConstructor().newInstance();
    loader.close();
    return new WeakReference<>(loader);
  }

  public static void main(String[] args) throws Exception {
    File dir = new File(args[0]);
    Files.write(new File(dir, "pid").toPath(), Long.toString(ProcessHandle.current().pid()).getBytes("US-ASCII"));
    WeakReference<ClassLoader> loader = load(new File(args[1]));
    System.gc();
    capture(dir, "zeroth.snapshot");
    step(dir, 0);
    capture(dir, "first.snapshot");
    held = null;
    step(dir, 1);
    capture(dir, "second.snapshot");
    capture(dir, "third.snapshot");
    System.out.println("loader collected: " + (loader.get() == null));
    System.out.println("E2E-DONE");
  }
}
