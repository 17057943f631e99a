import com.corvane.runtime.Core;

import java.io.File;
import java.io.FileWriter;
import java.io.IOException;
import java.io.Writer;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.CountDownLatch;

/**
 * The workload of the recording end-to-end test: allocations through JNI,
 * throws and catches, contended monitors and waits, each a known number of
 * times at known methods. Started with "alloceach=10,monitors". Writes what
 * it did to results.txt and two snapshots (before and after the clearing
 * natives) into the work directory given as the first argument.
 */
public final class RecordingApp {
  static final int SAMPLED_PER_KIND = 200;   // with alloceach=10: 20 each
  static final int WHILE_OFF_PER_KIND = 50;
  static final int EACH_PER_KIND = 7;
  static final int ARRAY_LENGTH = 5;

  static final int LOCAL_THROWS = 30;
  static final int CALLED_THROWS = 20;
  static final int RETHROWS = 10;
  static final int AFTER_CLEAR_THROWS = 4;

  static final int BLOCKS = 3;
  static final long HOLD_MS = 150;
  static final int WAITS = 2;
  static final long WAIT_MS = 120;
  static final long SHORT_WAIT_MS = 5;

  static final Map<String, String> results = new LinkedHashMap<>();

  /** Made through JNI (NewObject, NewObjectA, AllocObject). */
  static final class Item {
    int a;
    long b;

    Item(int a, long b) {
      this.a = a;
      this.b = b;
    }
  }

  static final class AppException extends Exception {
    private static final long serialVersionUID = 1L;
  }

  static final class ContendedLock {}

  static final class WaitLock {}

  /** Waited on as a class object first, then as an instance. */
  static final class ClassFirst {}

  /** Waited on as an instance first, then as a class object. */
  static final class InstanceFirst {}

  public static void main(String[] args) throws Exception {
    File work = new File(args[0]);
    System.loadLibrary("jnialloc");
    if (args.length > 1 && args[1].equals("java-alloc")) {
      javaAllocations(work);
      return;
    }

    allocations();
    exceptions();
    long monitorStart = System.nanoTime();
    monitors();
    long monitorNs = System.nanoTime() - monitorStart;
    results.put("monitorPhaseNs", Long.toString(monitorNs));
    results.put("stopMonitors", Boolean.toString(Core.stopMonitorProfiling0()));
    results.put("stopMonitorsAgain", Boolean.toString(Core.stopMonitorProfiling0()));
    results.put("capture1", String.valueOf(Core.captureSnapshot(new File(work, "first.snapshot").getPath(), 0, 0)));

    Core.clearExceptions0();
    Core.clearMonitorData0();
    Core.clearAllocationData0();
    for (int i = 0; i < AFTER_CLEAR_THROWS; i++) {
      throwCaughtAfterClear();
    }
    results.put("capture2", String.valueOf(Core.captureSnapshot(new File(work, "second.snapshot").getPath(), 0, 0)));
    results.put("status", Long.toString(Core.getStatus()));

    try (Writer out = new FileWriter(new File(work, "results.txt"))) {
      for (Map.Entry<String, String> e : results.entrySet()) {
        out.write(e.getKey() + "=" + e.getValue() + "\n");
      }
    }
    System.out.println("E2E-DONE");
  }

  // --- allocations at instrumented new sites (a run of its own) ---

  static final int JAVA_SAMPLED = 1000;
  static final int JAVA_EACH = 37;
  static Object keep;

  static void javaAllocations(File work) throws IOException {
    Item probe = new Item(1, 2);
    results.put("itemSize", Long.toString(JniAlloc.sizeOf(probe)));
    allocateInJava(JAVA_SAMPLED);
    results.put("stopJava", Boolean.toString(Core.stopAllocationRecording0()));
    results.put("startJavaEach", Boolean.toString(Core.startAllocationRecording0(true, 1, false, 0)));
    allocateEachInJava(JAVA_EACH);
    results.put("stopJavaEach", Boolean.toString(Core.stopAllocationRecording0()));
    allocateWhileOffInJava(JAVA_EACH);
    results.put("capture", String.valueOf(Core.captureSnapshot(new File(work, "java.snapshot").getPath(), 0, 0)));
    try (Writer out = new FileWriter(new File(work, "results.txt"))) {
      for (Map.Entry<String, String> e : results.entrySet()) {
        out.write(e.getKey() + "=" + e.getValue() + "\n");
      }
    }
    System.out.println("E2E-DONE");
  }

  static void allocateInJava(int count) {
    for (int i = 0; i < count; i++) {
      keep = new Item(i, i);
    }
  }

  static void allocateEachInJava(int count) {
    for (int i = 0; i < count; i++) {
      keep = new Item(i, i);
    }
  }

  static void allocateWhileOffInJava(int count) {
    for (int i = 0; i < count; i++) {
      keep = new Item(i, i);
    }
  }

  // --- allocations through JNI ---

  static void allocations() {
    int kinds = JniAlloc.kinds();
    results.put("kinds", Integer.toString(kinds));
    results.put("eachAtStart", Core.getAllocationRecordingSettingsRecordEach() + "/"
        + Core.getAllocationRecordingSettingsRecordEachEnabled());
    // Everything the JNI calls touch is linked and initialised first: a class
    // prepared inside the sampled run would take a count of its own.
    check(new Item(1, 2).a == 1 && new Item[1].length == 1, "item classes ready");
    long sampledBytes = 0;
    for (int kind = 0; kind < kinds; kind++) {
      long total = JniAlloc.makeSampled(Item.class, kind, SAMPLED_PER_KIND, ARRAY_LENGTH);
      check(total > 0, "sampled kind " + kind);
      // Objects of one kind are all of one size.
      sampledBytes += total / SAMPLED_PER_KIND * (SAMPLED_PER_KIND / 10);
    }
    results.put("sampledBytes", Long.toString(sampledBytes));
    results.put("failingArray", Boolean.toString(failingArray()));

    results.put("stopAlloc", Boolean.toString(Core.stopAllocationRecording0()));
    results.put("stopAllocAgain", Boolean.toString(Core.stopAllocationRecording0()));
    for (int kind = 0; kind < kinds; kind++) {
      check(JniAlloc.makeWhileOff(Item.class, kind, WHILE_OFF_PER_KIND, ARRAY_LENGTH) > 0, "off kind " + kind);
    }

    results.put("startEach", Boolean.toString(Core.startAllocationRecording0(true, 1, false, 0)));
    results.put("startEachAgain", Boolean.toString(Core.startAllocationRecording0(true, 5, false, 0)));
    long eachBytes = 0;
    for (int kind = 0; kind < kinds; kind++) {
      eachBytes += JniAlloc.makeEach(Item.class, kind, EACH_PER_KIND, ARRAY_LENGTH);
    }
    results.put("eachBytes", Long.toString(eachBytes));
    Core.stopAllocationRecording0();

    // Size limit alone: int arrays just below, at and above the limit.
    long small = JniAlloc.makeWhileOff(Item.class, 3, 1, 8);
    long limit = JniAlloc.makeWhileOff(Item.class, 3, 1, 16);
    long large = JniAlloc.makeWhileOff(Item.class, 3, 1, 64);
    check(small < limit && limit < large, "array sizes grow with length");
    results.put("startSized", Boolean.toString(Core.startAllocationRecording0(false, 10, true, (int) limit)));
    long sizedBytes = 0;
    JniAlloc.makeSized(Item.class, 3, 3, 8);  // below the limit: not recorded
    sizedBytes += JniAlloc.makeSized(Item.class, 3, 3, 16);
    sizedBytes += JniAlloc.makeSized(Item.class, 3, 3, 64);
    results.put("sizedBytes", Long.toString(sizedBytes));
    results.put("sizedSettings", Core.getAllocationRecordingSettingsSizeLimitEnabled() + "/"
        + Core.getAllocationRecordingSettingsSizeLimit() + "/" + Core.getAllocationRecordingSettingsRecordEachEnabled());
    results.put("stopSized", Boolean.toString(Core.stopAllocationRecording0()));
  }

  static boolean failingArray() {
    try {
      JniAlloc.failingArray();
      return false;
    } catch (NegativeArraySizeException expected) {
      return true;
    }
  }

  // --- exceptions ---

  static void exceptions() throws InterruptedException {
    rethrowAfterMerge();
    for (int i = 0; i < LOCAL_THROWS; i++) {
      throwCaughtLocally();
    }
    for (int i = 0; i < CALLED_THROWS; i++) {
      catchCalled();
    }
    for (int i = 0; i < RETHROWS; i++) {
      rethrowOuter();
    }
    Thread uncaught = new Thread(RecordingApp::throwUncaught, "Uncaught");
    uncaught.setUncaughtExceptionHandler((t, e) -> { });
    uncaught.start();
    uncaught.join();
  }

  static final int DEAD_THREADS = 61;  // more than the agent queues before it merges
  static final int OTHER_THROWS = 5;
  static AppException stored;

  static final class OtherException extends Exception {
    private static final long serialVersionUID = 1L;
  }

  /**
   * An exception counted on a thread that ends, rethrown on main after the
   * ended thread's rows were merged into the oldest dead threads' rows; in
   * between, main counts another class in a new row, which takes the row
   * index the merge freed.
   */
  static void rethrowAfterMerge() throws InterruptedException {
    Thread thrower = new Thread(RecordingApp::throwAndKeep, "Thrower");
    thrower.start();
    thrower.join();
    for (int i = 0; i < DEAD_THREADS; i++) {
      Thread t = new Thread(() -> { }, "Short-" + i);
      t.start();
      t.join();
    }
    for (int i = 0; i < OTHER_THROWS; i++) {
      throwOther();
    }
    try {
      throw stored;
    } catch (AppException expected) {
      // the rethrow: its count moves from the merged row to this catch
    }
  }

  static void throwAndKeep() {
    try {
      throw new AppException();
    } catch (AppException e) {
      stored = e;
    }
  }

  static void throwOther() {
    try {
      throw new OtherException();
    } catch (OtherException expected) {
      // a new row after the merge
    }
  }

  static void throwCaughtLocally() {
    try {
      throw new AppException();
    } catch (AppException expected) {
      // counted with this method as throw and catch frame
    }
  }

  static void catchCalled() {
    try {
      thrower();
    } catch (AppException expected) {
      // caught one frame above the throw
    }
  }

  static void thrower() throws AppException {
    throw new AppException();
  }

  static void rethrowOuter() {
    try {
      rethrowMiddle();
    } catch (AppException expected) {
      // the last catch of the rethrown object
    }
  }

  static void rethrowMiddle() throws AppException {
    try {
      rethrowInner();
    } catch (AppException e) {
      throw e;
    }
  }

  static void rethrowInner() throws AppException {
    throw new AppException();
  }

  static void throwUncaught() {
    throw new IllegalStateException("uncaught on purpose");
  }

  static void throwCaughtAfterClear() {
    try {
      throw new AppException();
    } catch (AppException expected) {
      // counted after the clearing natives
    }
  }

  // --- monitors ---

  static void monitors() throws InterruptedException {
    final ContendedLock lock = new ContendedLock();
    for (int i = 0; i < BLOCKS; i++) {
      final CountDownLatch held = new CountDownLatch(1);
      Thread blocked = new Thread(() -> {
        awaitQuietly(held);
        blockOnce(lock);
      }, "Blocked-" + i);
      Thread holder = new Thread(() -> holdWhileBlocked(lock, held, blocked), "Holder-" + i);
      holder.start();
      blocked.start();
      holder.join();
      blocked.join();
    }
    Thread waiter = new Thread(RecordingApp::waitTwice, "Waiter");
    waiter.start();
    waiter.join();
    Thread classWaiter = new Thread(() -> {
      waitOnClass(ClassFirst.class);
      waitOnInstance(new ClassFirst());
      waitOnInstance(new InstanceFirst());
      waitOnClass(InstanceFirst.class);
    }, "ClassWaiter");
    classWaiter.start();
    classWaiter.join();
  }

  // A class object is a monitor of class java.lang.Class (as in a
  // synchronized static method); its instances' monitors are of its class.
  static void waitOnClass(Class<?> monitor) {
    waitShortly(monitor);
  }

  static void waitOnInstance(Object monitor) {
    waitShortly(monitor);
  }

  static void waitShortly(Object monitor) {
    synchronized (monitor) {
      try {
        monitor.wait(SHORT_WAIT_MS);
      } catch (InterruptedException e) {
        throw new IllegalStateException(e);
      }
    }
  }

  static void holdWhileBlocked(Object lock, CountDownLatch held, Thread blocked) {
    synchronized (lock) {
      held.countDown();
      while (blocked.getState() != Thread.State.BLOCKED) {
        Thread.onSpinWait();
      }
      sleepQuietly(HOLD_MS);
    }
  }

  static void blockOnce(Object lock) {
    synchronized (lock) {
      results.merge("blocked", "1", (a, b) -> Integer.toString(Integer.parseInt(a) + 1));
    }
  }

  static void waitTwice() {
    WaitLock lock = new WaitLock();
    synchronized (lock) {
      for (int i = 0; i < WAITS; i++) {
        try {
          lock.wait(WAIT_MS);
        } catch (InterruptedException e) {
          throw new IllegalStateException(e);
        }
      }
    }
  }

  static void awaitQuietly(CountDownLatch latch) {
    try {
      latch.await();
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static void sleepQuietly(long ms) {
    try {
      Thread.sleep(ms);
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new IllegalStateException("check failed: " + what);
    }
  }
}
