package j2eepass;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;

/**
 * Loads the instrumented Fixture (verification on) and checks, call by
 * call, what it returns and what the inserted blocks handed the callbacks.
 * Prints "ok: ..." or "FAIL: ..." lines; exits with 1 on any failure.
 */
public final class Check {
  static final List<String> failures = new ArrayList<>();

  static void expect(String what, Callable<Object> call, String result, String log) {
    Recorder.LOG.setLength(0);
    String got;
    try {
      got = String.valueOf(call.call());
    } catch (Throwable t) {
      got = "threw " + t.getClass().getSimpleName();
    }
    String gotLog = Recorder.LOG.toString();
    boolean ok = got.equals(result) && gotLog.equals(log);
    System.out.println((ok ? "ok: " : "FAIL: ") + what + " -> " + got + " " + gotLog
        + (ok ? "" : " (expected " + result + " " + log + ")"));
    if (!ok) {
      failures.add(what);
    }
  }

  public static void main(String[] args) {
    Fixture f = new Fixture();
    expect("prepareStatement keeps its argument for the exit", () -> f.prepareStatement("select 1"),
        "statement[select 1 changed]",
        "is;entry1(select 1,1);is;exit1(statement[select 1 changed],select 1,1);");
    expect("prepareStatement(null)", () -> f.prepareStatement(null), "null", "is;entry1(null,1);is;exit1(null,null,1);");
    f.calls = 1;
    expect("execute() through the loop's return", f::execute, "true", "is;entry2(fixture,1);is;exit2(fixture,1);");
    f.calls = 11;
    expect("execute() through the first return", f::execute, "false", "is;entry2(fixture,1);is;exit2(fixture,1);");
    f.calls = 4;
    expect("execute() through the last return", f::execute, "true", "is;entry2(fixture,1);is;exit2(fixture,1);");
    expect("execute(String) case 1 returns from the switch", () -> f.execute("a"), "true",
        "is;entry3(a,1);is;exit3(a,1);");
    expect("execute(String) default case loops", () -> f.execute("abc"), "true", "is;entry3(abc,1);is;exit3(abc,1);");
    expect("execute(String) returns from the handler", () -> f.execute("failing"), "true",
        "is;entry3(failing,1);is;exit3(failing,1);");
    expect("executeUpdate returns", () -> f.executeUpdate("xyz"), "3", "is;entry3(xyz,1);is;exit3(xyz,1);");
    expect("executeUpdate throws: no exit", () -> f.executeUpdate(""), "threw IllegalArgumentException",
        "is;entry3(,1);");
    f.calls = 0;
    expect("close() through the early return", () -> {
      f.close();
      return "done";
    }, "done", "is;entry2(null,1);is;exit2(null,1);");
    f.calls = 9;
    expect("close() after the loop", () -> {
      f.close();
      return f.calls;
    }, "5", "is;entry2(null,1);is;exit2(null,1);");
    expect("lookup has method type 7", () -> f.lookup("name"), "NAME", "is;entry3(name,7);is;exit3(name,7);");
    expect("service has method type 4", () -> {
      f.service(null, null);
      return "done";
    }, "done", "is;sentry(null,4);is;sexit(null,4);");
    expect("a method outside the table", () -> f.execute(5), "true", "");
    Recorder.j2ee = false;
    expect("no callback when the receiver is no J2EE object", () -> f.prepareStatement("q"), "statement[q changed]",
        "is;is;");
    expect("a void method skips too", () -> {
      f.close();
      return "done";
    }, "done", "is;is;");
    if (!failures.isEmpty()) {
      System.out.println(failures.size() + " failure(s)");
      System.exit(1);
    }
  }
}
