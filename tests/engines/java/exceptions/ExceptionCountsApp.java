package exceptions;

import com.corvane.runtime.Core;
import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ThreadFactory;

/**
 * Throws and catches a known number of exceptions at known sites, in the
 * shapes exception telemetry must tell apart, then writes a snapshot while
 * the long-lived threads still wait:
 *   local        LOCAL throws caught in the throwing method (compiled soon)
 *   twoUp        TWO_UP throws in thrower, caught two frames up in twoUp
 *   implicit     IMPLICIT divisions by zero and as many null dereferences in
 *                compiled code, caught in implicit
 *   recursion    RECURSIONS throws at the bottom of recurse(5, 2): caught
 *                by recurse itself, neither the innermost nor the outermost
 *                of its frames; as many of recurse(5, 5), caught by the
 *                outermost
 *   deep         DEEP throws by a second call of deepCatch, reached from
 *                the first one through DEEP_PAD frames of pad (a stack deeper
 *                than one read of the agent takes), caught by the first one
 *   finally      FINALLY throws in finallyThrow through a finally block in
 *                finallyInner (caught there, thrown again), caught in
 *                finallyOuter: counted once
 *   reflection   REFLECTED throws in reflectedThrow, called through
 *                Method.invoke, caught as InvocationTargetException
 *   callers      CALLERS throws in sharedThrow under shared, reached by
 *                turns from viaA and from viaB: the same top frames under
 *                two callers, caught in shared (one frame up) and, as many,
 *                in viaA and viaB
 *   depths       CLIMBS throws at the top of climb, CLIMB_DEPTHS[k] frames
 *                of it deep by turns (deeper than the first room of a
 *                thread's path, and deeper than the one before), each caught
 *                at the bottom in climbCatch, and as many caught one frame up
 *                in climbTop
 *   native       NATIVE throws in a native method of the JDK's (a
 *                FileInputStream of a file that is not there), caught in
 *                nativeCatch
 *   handOver     one exception caught on thread "stasher" and thrown again
 *                on main: counted once, on main
 *   uncaught     thread "uncaught" ends with an exception it does not catch
 *   workers      WORKERS threads "worker-K" throwing WORKER_THROWS each at
 *                once, alive at the snapshot; even ones through evenStep,
 *                odd ones through oddStep
 *   short        SHORT threads "short-K" throwing SHORT_THROWS each and
 *                ending (the oldest of them fold into the oldest dead
 *                threads)
 *   virtual      (Java 21 on) VIRTUAL virtual threads "vt-K" throwing
 *                VIRTUAL_THROWS each and ending; "vt-live" throwing
 *                LIVE_THROWS and alive at the snapshot; "vt-quiet" throwing
 *                nothing, alive at the snapshot
 * Prints "virtual=yes|no", "capture=<result>" and "done".
 *
 * Usage: ExceptionCountsApp SNAPSHOT_PATH
 */
public final class ExceptionCountsApp {
  static final int LOCAL = 20000;
  static final int TWO_UP = 20000;
  static final int IMPLICIT = 20000;
  static final int RECURSIONS = 300;
  static final int DEEP = 5;
  static final int DEEP_PAD = 1500;
  static final int FINALLY = 500;
  static final int REFLECTED = 40;
  static final int CALLERS = 2000;
  static final int CLIMBS = 600;
  static final int[] CLIMB_DEPTHS = {70, 200, 30, 1100};
  static final int NATIVE = 200;
  static final int WORKERS = 8;
  static final int WORKER_THROWS = 5000;
  static final int SHORT = 70;
  static final int SHORT_THROWS = 3;
  static final int VIRTUAL = 300;
  static final int VIRTUAL_THROWS = 2;
  static final int LIVE_THROWS = 4;

  static final class AppException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    AppException(String message) {
      super(message);
    }
  }

  static volatile long ourSink;
  static volatile int ourZero;
  static volatile Object ourNull;
  static volatile RuntimeException ourStashed;
  static int ourRecursionCatches;

  private ExceptionCountsApp() {
  }

  static int local(int i) {
    try {
      if (i >= 0) {
        throw new AppException("local");
      }
      return 0;
    } catch (AppException e) {
      return 1;
    }
  }

  static void thrower(int i) {
    if (i >= 0) {
      throw new AppException("two up");
    }
  }

  static void middle(int i) {
    thrower(i);
    ourSink++;
  }

  static int twoUp(int i) {
    try {
      middle(i);
      return 0;
    } catch (AppException e) {
      return 1;
    }
  }

  static int implicit(int i) {
    int caught = 0;
    try {
      ourSink += i / ourZero;
    } catch (ArithmeticException e) {
      caught++;
    }
    try {
      ourSink += ourNull.hashCode();
    } catch (NullPointerException e) {
      caught++;
    }
    return caught;
  }

  static int recurse(int n, int catchAt) {
    if (n == 0) {
      throw new AppException("bottom");
    }
    if (n == catchAt) {
      try {
        return recurse(n - 1, catchAt);
      } catch (AppException e) {
        ourRecursionCatches++;
        return -1;
      }
    }
    return recurse(n - 1, catchAt) + 1;
  }

  static int deepCatch(boolean outer) {
    if (!outer) {
      throw new AppException("deep");
    }
    try {
      return pad(DEEP_PAD);
    } catch (AppException e) {
      return 1;
    }
  }

  static int pad(int n) {
    return n == 0 ? deepCatch(false) : pad(n - 1);
  }

  static void finallyThrow() {
    throw new AppException("through finally");
  }

  static void finallyInner() {
    try {
      finallyThrow();
    } finally {
      ourSink++;
    }
  }

  static int finallyOuter() {
    try {
      finallyInner();
      return 0;
    } catch (AppException e) {
      return 1;
    }
  }

  public static void reflectedThrow() {
    throw new AppException("reflected");
  }

  static int reflection(Method method) throws IllegalAccessException {
    try {
      method.invoke(null);
      return 0;
    } catch (InvocationTargetException e) {
      return 1;
    }
  }

  static void sharedThrow(int i) {
    if (i >= 0) {
      throw new AppException("shared");
    }
  }

  static int shared(int i, boolean catchHere) {
    if (!catchHere) {
      sharedThrow(i);
      return 0;
    }
    try {
      sharedThrow(i);
      return 0;
    } catch (AppException e) {
      return 1;
    }
  }

  static int viaA(int i, boolean catchInShared) {
    try {
      return shared(i, catchInShared);
    } catch (AppException e) {
      return 1;
    }
  }

  static int viaB(int i, boolean catchInShared) {
    try {
      return shared(i, catchInShared);
    } catch (AppException e) {
      return 1;
    }
  }

  static int climb(int n, boolean catchAtTop) {
    if (n > 0) {
      return climb(n - 1, catchAtTop);
    }
    return catchAtTop ? climbTop() : climbThrow();
  }

  static int climbThrow() {
    throw new AppException("climbed");
  }

  static int climbTop() {
    try {
      return climbThrow();
    } catch (AppException e) {
      return 1;
    }
  }

  static int climbCatch(int n) {
    try {
      return climb(n, false);
    } catch (AppException e) {
      return 1;
    }
  }

  static int nativeCatch() {
    try {
      new java.io.FileInputStream("/nonexistent/exception-counts").close();
      return 0;
    } catch (java.io.IOException e) {
      return 1;
    }
  }

  static void stashThrow() {
    throw new AppException("stashed");
  }

  static void stash() {
    try {
      stashThrow();
    } catch (AppException e) {
      ourStashed = e;
    }
  }

  static int catchStashed() {
    try {
      throw ourStashed;
    } catch (AppException e) {
      return 1;
    }
  }

  static void uncaughtThrow() {
    throw new IllegalStateException("not caught");
  }

  static void workerThrow(int i) {
    if (i >= 0) {
      throw new AppException("worker");
    }
  }

  static int evenStep(int i) {
    try {
      workerThrow(i);
      return 0;
    } catch (AppException e) {
      return 1;
    }
  }

  static int oddStep(int i) {
    try {
      workerThrow(i);
      return 0;
    } catch (AppException e) {
      return 1;
    }
  }

  static int workerLoop(boolean even) {
    int caught = 0;
    for (int i = 0; i < WORKER_THROWS; i++) {
      caught += even ? evenStep(i) : oddStep(i);
    }
    return caught;
  }

  static void shortThrow() {
    throw new AppException("short");
  }

  static int shortRun() {
    int caught = 0;
    for (int i = 0; i < SHORT_THROWS; i++) {
      try {
        shortThrow();
      } catch (AppException e) {
        caught++;
      }
    }
    return caught;
  }

  static void vtThrow() {
    throw new AppException("virtual");
  }

  static int vtRun(int throwsToMake) {
    int caught = 0;
    for (int i = 0; i < throwsToMake; i++) {
      try {
        vtThrow();
      } catch (AppException e) {
        caught++;
      }
    }
    return caught;
  }

  /** A factory of virtual threads named name (numbered when counted), or null before Java 21. */
  static ThreadFactory virtualThreads(String name, boolean counted) throws Exception {
    Method ofVirtual;
    try {
      ofVirtual = Thread.class.getMethod("ofVirtual");
    } catch (NoSuchMethodException e) {
      return null;
    }
    Class<?> builder = Class.forName("java.lang.Thread$Builder");
    Object named = counted
        ? builder.getMethod("name", String.class, long.class).invoke(ofVirtual.invoke(null), name, 0L)
        : builder.getMethod("name", String.class).invoke(ofVirtual.invoke(null), name);
    return (ThreadFactory) builder.getMethod("factory").invoke(named);
  }

  static void await(CountDownLatch latch) {
    try {
      latch.await();
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new AssertionError(what);
    }
  }

  public static void main(String[] args) throws Exception {
    int caught = 0;
    for (int i = 0; i < LOCAL; i++) {
      caught += local(i);
    }
    for (int i = 0; i < TWO_UP; i++) {
      caught += twoUp(i);
    }
    for (int i = 0; i < IMPLICIT; i++) {
      caught += implicit(i);
    }
    for (int i = 0; i < RECURSIONS; i++) {
      ourSink += recurse(5, 2) + recurse(5, 5);
    }
    caught += ourRecursionCatches;
    for (int i = 0; i < DEEP; i++) {
      caught += deepCatch(true);
    }
    for (int i = 0; i < FINALLY; i++) {
      caught += finallyOuter();
    }
    Method reflected = ExceptionCountsApp.class.getMethod("reflectedThrow");
    for (int i = 0; i < REFLECTED; i++) {
      caught += reflection(reflected);
    }
    for (int i = 0; i < CALLERS; i++) {
      caught += (i % 2 == 0 ? viaA(i, true) : viaB(i, true)) + (i % 2 == 0 ? viaA(i, false) : viaB(i, false));
    }
    for (int i = 0; i < CLIMBS; i++) {
      final int depth = CLIMB_DEPTHS[i % CLIMB_DEPTHS.length];
      caught += climbCatch(depth) + climb(depth, true);
    }
    for (int i = 0; i < NATIVE; i++) {
      caught += nativeCatch();
    }
    check(caught == LOCAL + TWO_UP + 2 * IMPLICIT + 2 * RECURSIONS + DEEP + FINALLY + REFLECTED + 2 * CALLERS
        + 2 * CLIMBS + NATIVE, "caught " + caught);

    CountDownLatch release = new CountDownLatch(1);
    Thread stasher = new Thread(() -> {
      stash();
      await(release);
    }, "stasher");
    stasher.start();
    while (ourStashed == null) {
      Thread.sleep(1);
    }
    check(catchStashed() == 1, "hand-over");

    Thread uncaught = new Thread(ExceptionCountsApp::uncaughtThrow, "uncaught");
    uncaught.setUncaughtExceptionHandler((t, e) -> { });
    uncaught.start();
    uncaught.join();

    List<Thread> waiting = new ArrayList<>();
    waiting.add(stasher);
    CountDownLatch workersDone = new CountDownLatch(WORKERS);
    for (int k = 0; k < WORKERS; k++) {
      final boolean even = k % 2 == 0;
      Thread worker = new Thread(() -> {
        check(workerLoop(even) == WORKER_THROWS, "worker");
        workersDone.countDown();
        await(release);
      }, "worker-" + k);
      worker.start();
      waiting.add(worker);
    }
    workersDone.await();
    for (int k = 0; k < SHORT; k++) {
      Thread thread = new Thread(() -> check(shortRun() == SHORT_THROWS, "short"), "short-" + k);
      thread.start();
      thread.join();
    }

    ThreadFactory counted = virtualThreads("vt-", true);
    System.out.println("virtual=" + (counted != null ? "yes" : "no"));
    if (counted != null) {
      for (int k = 0; k < VIRTUAL; k++) {
        Thread thread = counted.newThread(() -> check(vtRun(VIRTUAL_THROWS) == VIRTUAL_THROWS, "virtual"));
        thread.start();
        thread.join();
      }
      CountDownLatch liveDone = new CountDownLatch(1);
      Thread live = virtualThreads("vt-live", false).newThread(() -> {
        check(vtRun(LIVE_THROWS) == LIVE_THROWS, "live");
        liveDone.countDown();
        await(release);
      });
      Thread quiet = virtualThreads("vt-quiet", false).newThread(() -> await(release));
      live.start();
      quiet.start();
      liveDone.await();
      waiting.add(live);
      waiting.add(quiet);
    }

    System.out.println("capture=" + Core.captureSnapshot(new File(args[0]).getPath(), 0, 0));
    release.countDown();
    for (Thread thread : waiting) {
      thread.join();
    }
    System.out.println("done");
  }
}
