package e2e;

import com.corvane.runtime.Callback;
import com.corvane.runtime.Core;

/**
 * Calls the agent's natives from Java, as the agent's Java side does, to
 * show that they are bound and that those with a body answer correctly. The
 * classes come from the class archive on the boot class path. Prints one
 * "FAIL ..." line per wrong answer and "E2E-DONE" at the end.
 */
public final class NativesApp {
  private static int failures;

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAIL " + what);
    }
  }

  /**
   * A native is bound when calling it does not throw UnsatisfiedLinkError. A
   * native whose subsystem is not built yet says so with "not available yet:
   * <name>"; one that is built answers in its own way.
   */
  private static void expectBound(Runnable call, String name) {
    try {
      call.run();
    } catch (UnsatisfiedLinkError e) {
      check(false, name + " is not bound: " + e);
    } catch (RuntimeException e) {
      String message = e.getMessage();
      check(message != null && message.startsWith("not available yet: ") ? message.equals("not available yet: " + name)
                                                                           : true,
            name + " threw " + e);
    }
  }

  private static int nativeCount(Class<?> c) {
    int n = 0;
    for (java.lang.reflect.Method m : c.getDeclaredMethods()) {
      if (java.lang.reflect.Modifier.isNative(m.getModifiers())) {
        n++;
      }
    }
    return n;
  }

  public static void main(String[] args) {
    // The registration tables bind 45 and 27 rows (the driver counts them);
    // with these counts no native of the Java side is left unbound.
    check(nativeCount(Core.class) == 45, "Core declares " + nativeCount(Core.class) + " natives");
    check(nativeCount(Callback.class) == 27, "Callback declares " + nativeCount(Callback.class) + " natives");
    check(Core.class.getClassLoader() == null, "Core comes from the boot class path");
    check(Core.isInitialized(), "Core.init ran");
    check(Core.getPid() == ProcessHandle.current().pid(), "Core.init got the process id " + Core.getPid());
    check(Core.getStatus() == 0x600, "initial status " + Core.getStatus());
    check(!Core.enableStackTelemetry0(), "stack telemetry already on");
    check(Core.disableExceptionTelemetry0(), "exception telemetry switched off");
    check(Core.getStatus() == 0x200, "status after switching exception telemetry off " + Core.getStatus());
    check(Core.enableExceptionTelemetry0(), "exception telemetry switched on");
    check(Callback.getPhase() == 4, "JVMTI phase live, got " + Callback.getPhase());
    String host = Core.getHostID();
    check(host != null && host.matches("[0-9]+"), "host id " + host);
    check(Core.getProcessCPUTimeNs() > 0, "process CPU time");
    check(Core.getCurrentThreadCPUTimeNs() > 0, "thread CPU time");
    long up1 = Core.getUptimeMs();
    check(up1 >= 0, "uptime " + up1);
    check(Core.getTelemetryPeriodMs() > 0, "telemetry period");
    // The driver finds this process's log by the run's own token: other
    // runs of this program may log at the same time.
    Core.messageToLogFile("e2e message from Java" + (args.length > 0 ? " " + args[0] : ""));
    // One call is one log line: a text cannot end its line and forge another.
    Core.messageToLogFile("e2e forged\n[Corvane Java Profiler 9.0.8] [0.000]: e2e fake line\r\u0007end");
    int sid = Core.setProperty("e2e.property", "value");
    check(sid > 0, "setProperty returns the name's string id, got " + sid);
    check(Core.findPropertyRecordIndex(sid) >= 0, "the property row exists");
    int row = Core.findPropertyRecordIndex(sid);
    Core.setPropertyByRecordIndex(row, 7);
    check(Core.findPropertyRecordIndex(sid) == row, "the property keeps its row");
    String statistics = Core.getDatabaseStatistics();
    check(statistics != null && !statistics.isEmpty(), "database statistics");
    Core.setThreadTemporaryEnabled(true);
    check(Core.stopCPUProfiling0() == 0, "nothing to stop");

    expectBound(() -> Core.captureSnapshot("/nonexistent-dir/e2e.snapshot", 0, 0), "captureSnapshot");
    expectBound(() -> Core.clearExceptions0(), "clearExceptions0");
    expectBound(() -> Core.getProbes(0), "getProbes");
    expectBound(() -> Callback.getUserTableDescription(31), "getUserTableDescription");
    expectBound(() -> Callback.cvpIsJ2EEClass0("x"), "cvpIsJ2EEClass0");

    // The idle Callback forms that instrumented code calls.
    Callback.cvpMethodEntry((short) 1, (short) 0);
    Callback.cvpMethodExit((short) 1, (short) 0);
    check(Callback.cvpInit(new Object(), 5) == -1, "idle cvpInit answers -1");
    // No J2EE recording: the guard of the J2EE callbacks answers without the agent.
    check(!Callback.ourCVPJ2EE, "the J2EE guard is off while nothing records");
    check(!Callback.cvpIsJ2EEClass(new Object()), "the idle J2EE guard answers false");

    System.out.println(failures == 0 ? "E2E-DONE" : failures + " failure(s)");
  }
}
