package probee2e.boot;

import com.corvane.probes.MethodPattern;
import com.corvane.probes.Param;
import com.corvane.probes.This;

/**
 * A probe on a class of java.base, found on the boot class path
 * (probebootclasspath=): java.base must be able to call it. It keeps what
 * it saw itself, since the program's classes are out of the boot loader's
 * sight; the program reads the fields by reflection.
 */
@MethodPattern("java.util.zip.Adler32:update(int)")
public class BootProbe {
  public static int ourCalls;
  public static int ourLastByte;
  public static boolean ourThisSeen;

  public static synchronized void onEnter(@This Object self, @Param(1) int b) {
    ourCalls++;
    ourLastByte = b;
    ourThisSeen = self instanceof java.util.zip.Adler32;
  }
}
