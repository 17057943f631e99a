package com.corvane.dbtest;

import java.util.Objects;

/**
 * The few assertions the database tests need. A test's main() calls
 * {@link #run}, which reports every failed check and exits with status 1 when
 * there was any, so CTest sees the failure.
 */
final class Check {
  /** A call into the natives that is expected to be refused. */
  interface Call {
    void run() throws Exception;
  }

  /** One refusal case: a name, the call, and the exception message it must give. */
  static final class Refusal {
    final String name;
    final String message;
    final Call call;

    Refusal(String name, String message, Call call) {
      this.name = name;
      this.message = message;
      this.call = call;
    }
  }

  interface Body {
    void run() throws Exception;
  }

  private static int ourFailures;
  private static int ourChecks;

  private Check() {
  }

  static void run(String testName, Body body) {
    try {
      body.run();
    } catch (Throwable t) {
      fail("unexpected " + t);
      t.printStackTrace(System.out);
    }
    System.out.println(testName + ": " + ourChecks + " checks, " + ourFailures + " failed");
    System.out.flush();
    System.exit(ourFailures == 0 ? 0 : 1);
  }

  static void fail(String text) {
    ourFailures++;
    System.out.println("FAILED: " + text);
  }

  static void equal(String what, long expected, long actual) {
    ourChecks++;
    if (expected != actual) {
      fail(what + ": expected " + expected + " but got " + actual);
    }
  }

  static void equal(String what, Object expected, Object actual) {
    ourChecks++;
    if (!Objects.equals(expected, actual)) {
      fail(what + ": expected " + show(expected) + " but got " + show(actual));
    }
  }

  static void isTrue(String what, boolean condition) {
    ourChecks++;
    if (!condition) {
      fail(what);
    }
  }

  /** The call must throw exactly java.lang.RuntimeException with this message. */
  static void refuses(String what, String message, Call call) {
    ourChecks++;
    try {
      call.run();
      fail(what + ": no exception, expected RuntimeException \"" + message + "\"");
    } catch (Throwable t) {
      if (t.getClass() != RuntimeException.class || !Objects.equals(message, t.getMessage())) {
        fail(what + ": expected RuntimeException \"" + message + "\" but got " + t);
      }
    }
  }

  static void refusesAll(Refusal... cases) {
    for (Refusal r : cases) {
      refuses(r.name, r.message, r.call);
    }
  }

  static Refusal refusal(String name, String message, Call call) {
    return new Refusal(name, message, call);
  }

  private static String show(Object o) {
    return o instanceof String ? "\"" + o + "\"" : String.valueOf(o);
  }
}
