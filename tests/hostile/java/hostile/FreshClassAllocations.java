package hostile;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * Six threads, each defining a class of its own per iteration (in a loader of
 * its own) and allocating from the new class's methods: under sampling with
 * allocation recording, every iteration registers new methods, names new
 * classes in the string pool and grows the call tree from application
 * threads, while the sampler's passes find those threads in the agent's
 * allocation callbacks. Runs for the milliseconds given (default 4000),
 * then prints E2E-DONE and the number of classes made.
 */
public final class FreshClassAllocations {
  static final int THREADS = 6;

  /** A class with static methods that allocate, one calling the next. */
  static byte[] classBytes(String internalName) {
    ClassBytes c = new ClassBytes(internalName, 49);
    int objectClass = c.classRef("java/lang/Object");
    int init = c.methodRef("java/lang/Object", "<init>", "()V");
    int inner = c.methodRef(internalName, "inner", "(I)Ljava/lang/Object;");
    // static Object inner(int n) { new Object(); return new int[n]; }
    c.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "inner", "(I)Ljava/lang/Object;", 2, 1, new byte[] {
        (byte) 0xbb, (byte) (objectClass >> 8), (byte) objectClass,  // new Object
        0x59,  // dup
        (byte) 0xb7, (byte) (init >> 8), (byte) init,  // invokespecial <init>
        0x57,  // pop
        0x1a,  // iload_0
        (byte) 0xbc, 10,  // newarray int
        (byte) 0xb0,  // areturn
    });
    // public static Object outer(int n) { return inner(n); }
    c.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "outer", "(I)Ljava/lang/Object;", 1, 1, new byte[] {
        0x1a,  // iload_0
        (byte) 0xb8, (byte) (inner >> 8), (byte) inner,  // invokestatic inner
        (byte) 0xb0,  // areturn
    });
    return c.toBytes();
  }

  public static void main(String[] args) throws Exception {
    final long millis = args.length > 0 ? Long.parseLong(args[0]) : 4000;
    final long end = System.nanoTime() + millis * 1_000_000L;
    final long[] made = new long[THREADS];
    final Throwable[] failed = new Throwable[1];
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < THREADS; t++) {
      final int index = t;
      Thread thread = new Thread(() -> {
        try {
          long sink = 0;
          for (int i = 0; System.nanoTime() < end; i++) {
            String name = "hostile/fresh/T" + index + "C" + i;
            Class<?> c = ClassBytes.define(name.replace('/', '.'), classBytes(name));
            Method outer = c.getMethod("outer", int.class);
            for (int k = 0; k < 20; k++) {
              sink += ((int[]) outer.invoke(null, k)).length;
            }
            made[index]++;
          }
          if (sink < 0) {
            System.out.println(sink);
          }
        } catch (Throwable e) {
          synchronized (failed) {
            failed[0] = e;
          }
        }
      }, "fresh-" + t);
      threads.add(thread);
      thread.start();
    }
    long total = 0;
    for (int t = 0; t < THREADS; t++) {
      threads.get(t).join();
      total += made[t];
    }
    if (failed[0] != null) {
      failed[0].printStackTrace();
      System.exit(2);
    }
    System.out.println("classes " + total);
    System.out.println("E2E-DONE");
  }
}
