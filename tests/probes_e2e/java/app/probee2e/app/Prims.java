package probee2e.app;

/** Parameters of every primitive type, static and on an instance. */
public class Prims {
  public static long prims(boolean z, byte b, char c, short s, int i, long j, float f, double d) {
    return (z ? 1 : 0) + b + c + s + i + j + (long) f + (long) d;
  }

  public String instancePrims(long j, int i, double d, boolean z) {
    return j + "/" + i + "/" + d + "/" + z;
  }

  public static int noArgs() {
    return 7;
  }
}
