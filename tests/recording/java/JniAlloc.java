/** Natives of the test library: objects made through the JNI functions. */
final class JniAlloc {
  private JniAlloc() {}

  static native int kinds();

  static native long makeSampled(Class<?> item, int kind, int count, int length);

  static native long makeWhileOff(Class<?> item, int kind, int count, int length);

  static native long makeEach(Class<?> item, int kind, int count, int length);

  static native long makeSized(Class<?> item, int kind, int count, int length);

  static native boolean failingArray();

  /** The object's size as the VM measures it (JVMTI GetObjectSize). */
  static native long sizeOf(Object object);
}
