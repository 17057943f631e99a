package e2e;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;

/**
 * An ordinary program for the agent to start in: threads that start, get
 * renamed and end, exceptions thrown and caught, reflection and class loading
 * (objects the VM makes through JNI), then a normal exit. Prints "PID <pid>"
 * first and "E2E-DONE" last. With an argument it waits, before finishing,
 * until that file exists (the driver inspects the live process meanwhile).
 */
public final class WorkloadApp {
  public static void main(String[] args) throws Exception {
    System.out.println("PID " + ProcessHandle.current().pid());
    System.out.flush();

    final CountDownLatch done = new CountDownLatch(8);
    List<Thread> threads = new ArrayList<>();
    for (int i = 0; i < 8; i++) {
      final int n = i;
      Thread t = new Thread(() -> {
        Thread.currentThread().setName("renamed-worker-" + n);
        long sum = 0;
        for (int k = 0; k < 200_000; k++) {
          sum += Integer.toString(k).hashCode();
        }
        try {
          throw new IllegalStateException("expected " + sum);
        } catch (IllegalStateException expected) {
          // caught: ExceptionCatch events
        }
        done.countDown();
      }, "worker-" + i);
      threads.add(t);
      t.start();
    }
    done.await();
    for (Thread t : threads) {
      t.join();
    }

    Method m = String.class.getMethod("valueOf", int.class);
    Object value = m.invoke(null, 42);
    Class<?> loaded = Class.forName("java.util.concurrent.ConcurrentSkipListMap");
    int[][] grid = (int[][]) java.lang.reflect.Array.newInstance(int.class, 3, 4);
    System.out.println("work " + value + " " + loaded.getSimpleName() + " " + grid.length);

    if (args.length > 0) {
      java.io.File go = new java.io.File(args[0]);
      for (int i = 0; i < 1200 && !go.exists(); i++) {
        Thread.sleep(50);
      }
    }
    System.out.println("E2E-DONE");
  }
}
