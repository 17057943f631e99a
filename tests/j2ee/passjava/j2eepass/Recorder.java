package j2eepass;

/**
 * Stands in for the agent's Callback class: the instrumented fixture calls
 * these, and they write down what the inserted blocks handed them.
 */
public final class Recorder {
  public static final StringBuilder LOG = new StringBuilder();
  /** What cvpIsJ2EEClass answers. */
  public static boolean j2ee = true;

  private Recorder() {}

  static void log(String text) {
    LOG.append(text).append(';');
  }

  public static boolean cvpIsJ2EEClass(Object receiver) {
    log("is");
    return j2ee;
  }

  public static void cvpSQLEntry1(Object argument, short type) {
    log("entry1(" + argument + "," + type + ")");
  }

  public static void cvpSQLExit1(Object result, Object argument, short type) {
    log("exit1(" + result + "," + argument + "," + type + ")");
  }

  public static void cvpSQLEntry2(Object receiver, short type) {
    log("entry2(" + receiver + "," + type + ")");
  }

  public static void cvpSQLExit2(Object receiver, short type) {
    log("exit2(" + receiver + "," + type + ")");
  }

  public static void cvpSQLEntry3(Object argument, short type) {
    log("entry3(" + argument + "," + type + ")");
  }

  public static void cvpSQLExit3(Object argument, short type) {
    log("exit3(" + argument + "," + type + ")");
  }

  public static void cvpServletEntry(Object request, short type) {
    log("sentry(" + request + "," + type + ")");
  }

  public static void cvpServletExit(Object request, short type) {
    log("sexit(" + request + "," + type + ")");
  }
}
