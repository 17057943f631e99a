package j2ee;

import com.corvane.runtime.Callback;
import com.corvane.runtime.Core;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.sql.PreparedStatement;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Calls the J2EE callbacks the way inserted code does, without inserted code:
 * each method below stands for one instrumented JDBC or servlet method. Runs
 * under the agent with "sampling" (J2EE recording on); captures a snapshot
 * into the work directory and writes what the program itself saw to
 * results.properties there.
 */
public final class CallbackApp {
  static final short JDBC = 1;
  static final short SERVICE = 4;

  /** A vendor interface over the JDBC one: its classes are J2EE classes. */
  interface VendorStatement extends PreparedStatement {}

  // Forty interfaces on one class: the J2EE check holds a reference to
  // each at once.
  interface M0 {}
  interface M1 {}
  interface M2 {}
  interface M3 {}
  interface M4 {}
  interface M5 {}
  interface M6 {}
  interface M7 {}
  interface M8 {}
  interface M9 {}
  interface M10 {}
  interface M11 {}
  interface M12 {}
  interface M13 {}
  interface M14 {}
  interface M15 {}
  interface M16 {}
  interface M17 {}
  interface M18 {}
  interface M19 {}
  interface M20 {}
  interface M21 {}
  interface M22 {}
  interface M23 {}
  interface M24 {}
  interface M25 {}
  interface M26 {}
  interface M27 {}
  interface M28 {}
  interface M29 {}
  interface M30 {}
  interface M31 {}
  interface M32 {}
  interface M33 {}
  interface M34 {}
  interface M35 {}
  interface M36 {}
  interface M37 {}
  interface M38 {}
  interface M39 {}

  static final class Many implements M0, M1, M2, M3, M4, M5, M6, M7, M8, M9, M10, M11, M12, M13, M14, M15, M16, M17, M18, M19, M20, M21, M22, M23, M24, M25, M26, M27, M28, M29, M30, M31, M32, M33, M34, M35, M36, M37, M38, M39 {}

  /** A request whose own getRequestURI fails. */
  public static final class FailingRequest {
    public String getRequestURI() {
      throw new IllegalStateException("no URI today");
    }
  }

  /** A request with a URI. */
  public static final class Request {
    private final String uri;

    Request(String uri) {
      this.uri = uri;
    }

    public String getRequestURI() {
      return uri;
    }
  }

  static Object prepareStatement(String sql) {
    Callback.cvpSQLEntry1(sql, JDBC);
    Object statement = new Object();
    Callback.cvpSQLExit1(statement, sql, JDBC);
    return statement;
  }

  static void executePrepared(Object statement) {
    Callback.cvpSQLEntry2(statement, JDBC);
    Callback.cvpSQLExit2(statement, JDBC);
  }

  static void executeText(String sql) {
    Callback.cvpSQLEntry3(sql, JDBC);
    Callback.cvpSQLExit3(sql, JDBC);
  }

  static void failingQuery(String sql) {
    Callback.cvpSQLEntry3(sql, JDBC);
    throw new IllegalArgumentException("syntax error in " + sql);
  }

  static long spin(long millis) {
    long end = System.nanoTime() + millis * 1_000_000L;
    long x = 0;
    while (System.nanoTime() < end) {
      x += x * 31 + 7;
    }
    return x;
  }

  /** An outer call that catches the failure of an inner one, then works. */
  static long outerAfterFailure() {
    Callback.cvpSQLEntry3("outer", JDBC);
    try {
      failingQuery("inner");
    } catch (IllegalArgumentException expected) {
      // the inner call's record is closed, the outer one stays open
    }
    long x = spin(600);
    Callback.cvpSQLExit3("outer", JDBC);
    return x;
  }

  static void service(Object request) {
    Callback.cvpServletEntry(request, SERVICE);
    executeText("select nested");
    Callback.cvpServletExit(request, SERVICE);
  }

  public static void main(String[] args) throws IOException {
    File work = new File(args[0]);
    Map<String, String> results = new LinkedHashMap<>();

    Object statement = prepareStatement("select 1");
    executePrepared(statement);
    executePrepared(statement);
    executePrepared(new Object());
    executeText("select 2");

    // Application code that throws under the agent's text query, and a
    // request class without the method: recorded without text, the caller
    // sees nothing.
    String failing = "returned";
    try {
      Callback.cvpServletEntry(new FailingRequest(), SERVICE);
      Callback.cvpServletExit(null, SERVICE);
      Callback.cvpServletEntry(new Object(), SERVICE);
      Callback.cvpServletExit(null, SERVICE);
    } catch (Throwable t) {
      failing = "threw " + t;
    }
    results.put("failingURI", failing);

    service(new Request("/app/page"));
    results.put("outer", Long.toString(outerAfterFailure()));

    // A statement's text outlives every record of it: clearing the data
    // and collecting the strings (a capture collects them) must not hand
    // its text id to another text.
    results.put("capture", String.valueOf(Core.captureSnapshot(new File(work, "j2ee.snapshot").getPath(), 0, 0)));
    Object pinned = prepareStatement("select pinned");
    Core.clearCPUData0();
    results.put("clearedCapture",
        String.valueOf(Core.captureSnapshot(new File(work, "cleared.snapshot").getPath(), 0, 0)));
    executeText("select other");
    executePrepared(pinned);

    // Recording follows the J2EE bit: nothing while CPU profiling is off,
    // again once sampling starts with the bit (mode 36) at run time.
    // The guard in front of the J2EE callbacks follows the recording.
    results.put("guardWhileOn", Boolean.toString(Callback.ourCVPJ2EE));
    results.put("stop", Integer.toString(Core.stopCPUProfiling0()));
    results.put("guardAfterStop", Boolean.toString(Callback.ourCVPJ2EE));
    results.put("isJ2EE.vendorWhileOff", Boolean.toString(Callback.cvpIsJ2EEClass(
        Proxy.newProxyInstance(CallbackApp.class.getClassLoader(), new Class<?>[] {VendorStatement.class},
            (proxy, method, arguments) -> null))));
    executeText("select while off");
    results.put("restart", Boolean.toString(Core.startCPUProfiling0(36, null, null, 0)));
    results.put("guardAfterRestart", Boolean.toString(Callback.ourCVPJ2EE));
    executeText("select after restart");

    Object vendor = Proxy.newProxyInstance(CallbackApp.class.getClassLoader(), new Class<?>[] {VendorStatement.class},
        (proxy, method, arguments) -> null);
    results.put("isJ2EE.null", Boolean.toString(Callback.cvpIsJ2EEClass(null)));
    results.put("isJ2EE.string", Boolean.toString(Callback.cvpIsJ2EEClass("text")));
    results.put("isJ2EE.vendor", Boolean.toString(Callback.cvpIsJ2EEClass(vendor)));
    results.put("isJ2EE.vendorAgain", Boolean.toString(Callback.cvpIsJ2EEClass(vendor)));
    results.put("isJ2EE.many", Boolean.toString(Callback.cvpIsJ2EEClass(new Many())));
    results.put("isJ2EE.request", Boolean.toString(Callback.cvpIsJ2EEClass(new Request("/"))));

    results.put("lastCapture", String.valueOf(Core.captureSnapshot(new File(work, "last.snapshot").getPath(), 0, 0)));
    try (FileOutputStream out = new FileOutputStream(new File(work, "results.properties"))) {
      StringBuilder text = new StringBuilder();
      for (Map.Entry<String, String> e : results.entrySet()) {
        text.append(e.getKey()).append('=').append(e.getValue()).append('\n');
      }
      out.write(text.toString().getBytes(StandardCharsets.UTF_8));
    }
  }
}
