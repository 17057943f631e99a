package ishapes;

/**
 * A native overridden by a native: once both are wrapped, the parent's
 * wrapper must reach the parent's prefixed native, not the child's. No
 * library is loaded, so the call ends in an UnsatisfiedLinkError that names
 * the method the wrapper called.
 */
public class Natives {
  public native int f(int x);

  static class Child extends Natives {
    @Override
    public native int f(int x);

    int viaParent() {
      return super.f(1);
    }
  }

  public static void main(String[] args) {
    try {
      new Child().viaParent();
    } catch (UnsatisfiedLinkError e) {
      System.out.println("unbound " + e.getMessage());
    }
  }
}
