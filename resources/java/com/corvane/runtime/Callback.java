package com.corvane.runtime;

/**
 * Entry points of instrumented application code and of the probe support
 * classes into the agent.
 *
 * The class-load hook never instruments this class. Inserted code calls the
 * static methods {@code cvpMethodEntry}, {@code cvpMethodExit},
 * {@code cvpInit} and {@code cvpInitCopy}; as loaded they return at once, so instrumented code costs
 * almost nothing while no recording runs. When CPU tracing or allocation
 * recording starts, the agent redefines this class so that their bodies call
 * the private natives. The F variants are used on IBM VMs, where the agent
 * flips the two static fields instead of redefining the class.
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

  public static int cvpInitCopyF(Object object, int frame) {
    if (ourCVPAlloc) {
      return cvpInitCopy0(object, frame);
    }
    return -1;
  }

  // --- natives, bound with RegisterNatives when the VM starts ---

  private static native int cvpInit0(Object object, int frame);

  private static native int cvpInitCopy0(Object object, int frame);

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

  public static native boolean cvpIsJ2EEClass(Object object);
}
