package com.corvane.runtime;

/**
 * Entry points of instrumented application code and of the probe support
 * classes into the agent.
 *
 * The class-load hook never instruments this class. Inserted code calls the
 * static methods {@code cvpMethodEntry}, {@code cvpMethodExit},
 * {@code cvpInit}, {@code cvpInitCopy} and {@code cvpInitSuperCopy}; as loaded they return at once, so instrumented code costs
 * almost nothing while no recording runs. When CPU tracing or allocation
 * recording starts, the agent redefines this class so that their bodies call
 * the private natives. The F variants are used on IBM VMs, where the agent
 * flips the two static fields instead of redefining the class.
 *
 * The J2EE callbacks are guarded differently, on every VM: inserted code
 * asks {@code cvpIsJ2EEClass} before each of them, and that method reads
 * {@code ourCVPJ2EE} before it calls into the agent. While J2EE calls are
 * not recorded, an instrumented JDBC, servlet or JSP method therefore makes
 * no native call at all; the agent sets the field as it starts and stops
 * CPU profiling with J2EE recording.
 *
 * Rules for this class: no lambdas, no string concatenation (javac would
 * compile either to invokedynamic, which the agent's class reader does not
 * expect here), no static initialiser with side effects: the class is loaded
 * in the VM start phase.
 */
public final class Callback {
  /** IBM VMs: true while CPU tracing runs. */
  public static volatile boolean ourCVPMethodEntryExit;
  /** IBM VMs: true while allocation recording runs. */
  public static volatile boolean ourCVPAlloc;
  /** Every VM: true while J2EE calls are recorded. */
  public static volatile boolean ourCVPJ2EE;

  private Callback() {
  }

  // --- called by inserted code; bodies replaced while recording runs ---

  public static void cvpMethodEntry(short idLow, short idHigh) {
  }

  public static void cvpMethodExit(short idLow, short idHigh) {
  }

  public static int cvpInit(Object object, int frame) {
    return -1;
  }

  /** The answer of a clone() call that may be an override's (an existing object). */
  public static int cvpInitCopy(Object object, int frame) {
    return -1;
  }

  /** The answer of super.clone() naming a class other than Object (Object.clone's or an override's). */
  public static int cvpInitSuperCopy(Object object, int frame) {
    return -1;
  }

  public static void cvpMethodEntryF(short idLow, short idHigh) {
    if (ourCVPMethodEntryExit) {
      cvpMethodEntry0(idLow, idHigh);
    }
  }

  public static void cvpMethodExitF(short idLow, short idHigh) {
    if (ourCVPMethodEntryExit) {
      cvpMethodExit0(idLow, idHigh);
    }
  }

  public static int cvpInitF(Object object, int frame) {
    if (ourCVPAlloc) {
      return cvpInit0(object, frame);
    }
    return -1;
  }

  /**
   * The guard in front of every inserted J2EE callback. While nothing
   * records J2EE calls it answers from a field, so an instrumented driver
   * method pays no native call; while recording, the agent's verdict on the
   * object's class is asked for once and then kept in a class value (which
   * holds no reference that would keep a class loader alive).
   */
  public static boolean cvpIsJ2EEClass(Object object) {
    if (!ourCVPJ2EE || object == null) {
      return false;
    }
    byte[] known = J2EEClasses.ANSWERS.get(object.getClass());
    byte answer = known[0];
    if (answer == UNKNOWN) {
      // Two threads may both ask: they store the same answer.
      answer = cvpIsJ2EEClass0(object) ? J2EE : NOT_J2EE;
      known[0] = answer;
    }
    return answer == J2EE;
  }

  private static final byte UNKNOWN = 0;
  private static final byte J2EE = 1;
  private static final byte NOT_J2EE = 2;

  /** Per class, the agent's answer once asked; loaded at the first question. */
  private static final class J2EEClasses extends ClassValue<byte[]> {
    static final J2EEClasses ANSWERS = new J2EEClasses();

    @Override
    protected byte[] computeValue(Class<?> type) {
      return new byte[] {UNKNOWN};
    }
  }

  public static int cvpInitCopyF(Object object, int frame) {
    if (ourCVPAlloc) {
      return cvpInitCopy0(object, frame);
    }
    return -1;
  }

  public static int cvpInitSuperCopyF(Object object, int frame) {
    if (ourCVPAlloc) {
      return cvpInitSuperCopy0(object, frame);
    }
    return -1;
  }

  // --- natives, bound with RegisterNatives when the VM starts ---

  private static native int cvpInit0(Object object, int frame);

  private static native int cvpInitCopy0(Object object, int frame);

  private static native int cvpInitSuperCopy0(Object object, int frame);

  private static native void cvpMethodEntry0(short idLow, short idHigh);

  private static native void cvpMethodExit0(short idLow, short idHigh);

  public static native void cvpSQLEntry1(Object argument, short methodType);

  public static native void cvpSQLEntry2(Object receiver, short methodType);

  public static native void cvpSQLEntry3(Object argument, short methodType);

  public static native void cvpSQLExit1(Object result, Object argument, short methodType);

  public static native void cvpSQLExit2(Object receiver, short methodType);

  public static native void cvpSQLExit3(Object argument, short methodType);

  public static native void cvpServletEntry(Object request, short methodType);

  public static native void cvpServletExit(Object request, short methodType);

  public static native boolean closeUserTableRow(int table, int row, int minDurationMs);

  public static native int createUserTable(String description);

  public static native int createUserTableRow(int table, int frequentSamplingThresholdMs, int minDurationMs);

  public static native String getUserTableDescription(int table);

  public static native int getUserTableForeignKeyColumn(int table, int row, int column);

  public static native int getUserTableIntColumn(int table, int row, int column);

  public static native long getUserTableLongColumn(int table, int row, int column);

  public static native String getUserTableStringColumn(int table, int row, int column);

  public static native void setUserTableForeignKeyColumn(int table, int row, int column, int value);

  public static native void setUserTableIntColumn(int table, int row, int column, int value);

  public static native void setUserTableLongColumn(int table, int row, int column, long value);

  public static native void setUserTableStringColumn(int table, int row, int column, String value);

  public static native int getPhase();

  public static native boolean cvpIsJ2EEClass0(Object object);
}
