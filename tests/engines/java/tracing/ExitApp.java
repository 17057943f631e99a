package tracing;

import java.lang.reflect.Method;

/**
 * Ends the VM from inside open calls: the thread runs outer, which calls
 * work (spinning for a while) and then System.exit or Runtime.halt, so the
 * calls that called outer never return.
 *
 * Usage: ExitApp exit|halt platform|virtual. "virtual" runs outer on a
 * virtual thread named "exiter" while main waits for it; on a JVM without
 * virtual threads the program prints "no virtual threads" and ends with 3.
 */
public final class ExitApp {
  static final int STATUS = 7;
  static long ourSink;

  private ExitApp() {
  }

  public static void main(String[] args) throws Exception {
    final boolean halt = args[0].equals("halt");
    Runnable body = new Runnable() {
      @Override
      public void run() {
        outer(halt);
      }
    };
    if (args[1].equals("platform")) {
      body.run();
      return;
    }
    Method ofVirtual;
    try {
      ofVirtual = Thread.class.getMethod("ofVirtual");
    } catch (NoSuchMethodException e) {
      System.out.println("no virtual threads");
      System.exit(3);
      return;
    }
    Object builder = ofVirtual.invoke(null);
    Class<?> builderClass = Class.forName("java.lang.Thread$Builder");
    builder = builderClass.getMethod("name", String.class).invoke(builder, "exiter");
    Thread thread = (Thread) builderClass.getMethod("start", Runnable.class).invoke(builder, body);
    thread.join();
  }

  static void outer(boolean halt) {
    work(200);
    System.out.println("exiting");
    System.out.flush();
    if (halt) {
      Runtime.getRuntime().halt(STATUS);
    }
    System.exit(STATUS);
  }

  static void work(long millis) {
    long end = System.nanoTime() + millis * 1000000L;
    long x = 0;
    while (System.nanoTime() < end) {
      for (int i = 0; i < 1000; i++) {
        x += (i * 31) ^ (x >>> 3);
      }
    }
    ourSink = x;
  }
}
