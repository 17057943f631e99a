package hostile;

import com.corvane.runtime.Core;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;

/**
 * Classes the VM accepts, built at run time in shapes that once made the
 * agent break them: operand stacks and locals beyond 32767, natives with
 * deeply nested annotations, beside a method of the wrapper's name or with
 * names too long for the wrapper's, a method with a full exception table,
 * a class whose name holds a line break, and interfaces with code of each
 * class-file version that allows it (a static initialiser from version 49,
 * static, default and private methods from 52) that allocate. Then probe classes whose name
 * or callback descriptor the VM would refuse in the classes they select.
 * Each class must load and behave as without the agent.
 *
 * Usage: HostileClasses [annotation depth]. Prints one "FAIL ..." line per
 * wrong answer and "E2E-DONE" when it ran to the end.
 */
public final class HostileClasses {
  private static final byte ICONST_0 = 0x03;
  private static final byte ICONST_1 = 0x04;
  private static final byte ICONST_2 = 0x05;
  private static final byte ICONST_3 = 0x06;
  private static final byte BIPUSH = 0x10;
  private static final byte DUP2 = 0x5c;
  private static final byte POP = 0x57;
  private static final byte IRETURN = (byte) 0xac;
  private static final byte RETURN = (byte) 0xb1;

  private static int failures;

  private HostileClasses() {
  }

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAIL " + what);
    }
  }

  public static void main(String[] args) throws Exception {
    int depth = args.length > 0 ? Integer.parseInt(args[0]) : 30000;
    List<Case> cases = List.of(
        new Case("an operand stack of 32768", HostileClasses::stack32768),
        new Case("an operand stack of 65535", HostileClasses::stack65535),
        new Case("locals beyond 32767 and an allocation", HostileClasses::locals40000),
        new Case("a native with an annotation nested " + depth + " deep", () -> deepAnnotation(depth)),
        new Case("natives beside methods of the wrapper's names", HostileClasses::prefixClash),
        new Case("a native whose wrapper's name would pass 65535 bytes", HostileClasses::longNativeName),
        new Case("a method with 65535 exception-table rows", HostileClasses::fullExceptionTable),
        new Case("a class name with a line break", HostileClasses::lineBreakName),
        new Case("interfaces with code of each class-file version", HostileClasses::interfaces),
        new Case("probe classes with names or descriptors the VM refuses", HostileClasses::illegalProbes));
    for (Case c : cases) {
      try {
        c.body.run();
      } catch (Throwable t) {
        check(false, c.what + ": " + t);
      }
    }
    if (failures == 0) {
      System.out.println("E2E-DONE");
    }
  }

  private interface Body {
    void run() throws Exception;
  }

  private static final class Case {
    final String what;
    final Body body;

    Case(String what, Body body) {
      this.what = what;
      this.body = body;
    }
  }

  private static byte[] repeat(byte[] prefix, byte op, int times, byte[] suffix) {
    byte[] code = new byte[prefix.length + times + suffix.length];
    System.arraycopy(prefix, 0, code, 0, prefix.length);
    Arrays.fill(code, prefix.length, prefix.length + times, op);
    System.arraycopy(suffix, 0, code, prefix.length + times, suffix.length);
    return code;
  }

  private static Object call(Class<?> c, String name) throws Exception {
    try {
      return c.getMethod(name).invoke(null);
    } catch (InvocationTargetException e) {
      throw (Exception) e.getCause();
    }
  }

  /** Straight-line code that pushes 32768 values: no frames needed, the limit right above 32767. */
  private static void stack32768() throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/Stack32768", 52);
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "s", "()V", 32768, 0,
             repeat(new byte[0], ICONST_0, 32768, new byte[] {RETURN}));
    call(ClassBytes.define("hostile.gen.Stack32768", b.toBytes()), "s");
  }

  /** The whole stack in use at the return: no callback fits on top, so the method stays as it is. */
  private static void stack65535() throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/Stack65535", 52);
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "s", "()V", 65535, 0,
             repeat(new byte[] {ICONST_0, ICONST_0}, DUP2, 32766, new byte[] {ICONST_0, RETURN}));
    call(ClassBytes.define("hostile.gen.Stack65535", b.toBytes()), "s");
  }

  /** An array held in local 40000: the allocation index goes above it. */
  private static void locals40000() throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/Locals40000", 52);
    byte hi = (byte) (40000 >> 8);
    byte lo = (byte) 40000;
    byte[] code = {0x08 /* iconst_5 */, (byte) 0xbc, 10 /* newarray int */, (byte) 0xc4, 0x3a, hi, lo /* wide astore */,
                   (byte) 0xc4, 0x19, hi, lo /* wide aload */, (byte) 0xbe /* arraylength */, IRETURN};
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "l", "()I", 1, 40001, code);
    check(Integer.valueOf(5).equals(call(ClassBytes.define("hostile.gen.Locals40000", b.toBytes()), "l")),
          "locals 40000: the method's result");
  }

  private static final int INTERFACE = ClassBytes.PUBLIC | ClassBytes.INTERFACE | ClassBytes.ABSTRACT;

  /** iconst n; newarray int; arraylength: pushes n through a new array. */
  private static byte[] lengthOfNewArray(int n) {
    return new byte[] {(byte) (ICONST_0 + n), (byte) 0xbc, 10, (byte) 0xbe};
  }

  private static byte[] concat(byte[] a, byte[] b) {
    byte[] all = Arrays.copyOf(a, a.length + b.length);
    System.arraycopy(b, 0, all, a.length, b.length);
    return all;
  }

  /**
   * Interfaces the agent gives the tracing and allocation calls: a static
   * initialiser in versions 49 and 51 (straight code, no frames needed);
   * in 52 and 55 a static method, and a default method that calls a private
   * one (invokespecial, and in 55 invokeinterface, of an InterfaceMethodref)
   * through a class that implements the interface.
   */
  private static void interfaces() throws Exception {
    for (int version : new int[] {49, 51}) {
      String name = "hostile/gen/Init" + version;
      ClassBytes b = new ClassBytes(name, version, INTERFACE);
      b.method(ClassBytes.STATIC, "<clinit>", "()V", 1, 0, concat(lengthOfNewArray(2), new byte[] {POP, RETURN}));
      Class<?> c = ClassBytes.define(name.replace('/', '.'), b.toBytes());
      Class.forName(c.getName(), true, c.getClassLoader());
      check(c.isInterface(), "interface " + version + ": defined as an interface");
    }
    for (int version : new int[] {52, 55}) {
      String name = "hostile/gen/Iface" + version;
      ClassBytes b = new ClassBytes(name, version, INTERFACE);
      b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "s", "()I", 1, 0, concat(lengthOfNewArray(3), new byte[] {IRETURN}));
      b.method(ClassBytes.PRIVATE, "p", "()I", 1, 1, concat(lengthOfNewArray(4), new byte[] {IRETURN}));
      int p = b.interfaceMethodRef(name, "p", "()I");
      byte call = version >= 55 ? (byte) 0xb9 : (byte) 0xb7;  // invokeinterface (nestmates) or invokespecial
      byte[] callP = call == (byte) 0xb9
          ? new byte[] {0x2a, call, (byte) (p >> 8), (byte) p, 1, 0, IRETURN}
          : new byte[] {0x2a, call, (byte) (p >> 8), (byte) p, IRETURN};
      b.method(ClassBytes.PUBLIC, "d", "()I", 1, 1, callP);
      String impl = name + "Impl";
      ClassBytes c = new ClassBytes(impl, version);
      c.implement(name);
      int objectInit = c.methodRef("java/lang/Object", "<init>", "()V");
      c.method(ClassBytes.PUBLIC, "<init>", "()V", 1, 1,
               new byte[] {0x2a, (byte) 0xb7, (byte) (objectInit >> 8), (byte) objectInit, RETURN});
      Class<?>[] classes = ClassBytes.defineAll(new String[] {name.replace('/', '.'), impl.replace('/', '.')},
                                                new byte[][] {b.toBytes(), c.toBytes()});
      check(Integer.valueOf(3).equals(classes[0].getMethod("s").invoke(null)),
            "interface " + version + ": the static method's result");
      Object receiver = classes[1].getConstructor().newInstance();
      check(Integer.valueOf(4).equals(classes[0].getMethod("d").invoke(receiver)),
            "interface " + version + ": the default method's result");
    }
  }

  private static void expectUnsatisfied(Class<?> c, Method m, Object receiver, String what) throws Exception {
    try {
      Object result = m.invoke(receiver);
      check(false, what + ": returned " + result + " instead of failing to link");
    } catch (InvocationTargetException e) {
      check(e.getCause() instanceof UnsatisfiedLinkError, what + ": " + e.getCause());
    }
  }

  private static byte[] returnsConstant(int value) {
    return new byte[] {BIPUSH, (byte) value, IRETURN};
  }

  private static void deepAnnotation(int depth) throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/Deep", 52);
    int type = b.utf8("Lhostile/gen/Nest;");
    int value = b.utf8("value");
    ByteArrayOutputStream body = new ByteArrayOutputStream();
    body.write(0);
    body.write(1);  // one annotation
    for (int i = 0; i < depth; i++) {
      body.write(new byte[] {(byte) (type >> 8), (byte) type, 0, 1, (byte) (value >> 8), (byte) value, '@'});
    }
    body.write(new byte[] {(byte) (type >> 8), (byte) type, 0, 0});
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC | ClassBytes.NATIVE, "deep".getBytes(StandardCharsets.UTF_8), "()V",
             0, 0, null, List.of(), Map.of("RuntimeVisibleAnnotations", body.toByteArray()));
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "ok", "()I", 1, 0, returnsConstant(7));
    Class<?> c = ClassBytes.define("hostile.gen.Deep", b.toBytes());
    check(Integer.valueOf(7).equals(call(c, "ok")), "deep annotation: ok()");
    expectUnsatisfied(c, c.getMethod("deep"), null, "deep annotation: the native");
  }

  /** Without the agent the natives do not link; the methods of the wrapper's names are the class's own. */
  private static void prefixClash() throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/Clash", 52);
    int objectInit = b.methodRef("java/lang/Object", "<init>", "()V");
    b.method(ClassBytes.PUBLIC, "<init>", "()V", 1, 1,
             new byte[] {0x2a /* aload_0 */, (byte) 0xb7, (byte) (objectInit >> 8), (byte) objectInit, RETURN});
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC | ClassBytes.NATIVE, "foo", "()I", 0, 0, null);
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "$$CVP$$foo", "()I", 1, 0, returnsConstant(42));
    b.method(ClassBytes.PUBLIC | ClassBytes.NATIVE, "bar", "()I", 0, 0, null);
    b.method(ClassBytes.PUBLIC, "$$CVP$$bar", "()I", 1, 1, returnsConstant(43));
    Class<?> c = ClassBytes.define("hostile.gen.Clash", b.toBytes());
    expectUnsatisfied(c, c.getMethod("foo"), null, "static native beside $$CVP$$foo");
    expectUnsatisfied(c, c.getMethod("bar"), c.getConstructor().newInstance(), "instance native beside $$CVP$$bar");
    check(Integer.valueOf(42).equals(call(c, "$$CVP$$foo")), "the class's own $$CVP$$foo");
  }

  private static void longNativeName() throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/LongName", 52);
    byte[] name = new byte[65530];
    Arrays.fill(name, (byte) 'n');
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC | ClassBytes.NATIVE, name, "()V", 0, 0, null, List.of(),
             Map.of());
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "ok", "()I", 1, 0, returnsConstant(7));
    Class<?> c = ClassBytes.define("hostile.gen.LongName", b.toBytes());
    check(Integer.valueOf(7).equals(call(c, "ok")), "long native name: ok()");
    expectUnsatisfied(c, c.getMethod(new String(name, StandardCharsets.US_ASCII)), null, "long native name");
  }

  /** 65535 catch-all rows over "iconst_1; ireturn", handler "pop; iconst_2; ireturn" (no frames: version 49). */
  private static void fullExceptionTable() throws Exception {
    ClassBytes b = new ClassBytes("hostile/gen/Rows", 49);
    List<int[]> rows = new ArrayList<>();
    for (int i = 0; i < 65535; i++) {
      rows.add(ClassBytes.row(0, 2, 2));
    }
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "rows".getBytes(StandardCharsets.UTF_8), "()I", 1, 0,
             new byte[] {ICONST_1, IRETURN, POP, ICONST_2, IRETURN}, rows, Map.of());
    check(Integer.valueOf(1).equals(call(ClassBytes.define("hostile.gen.Rows", b.toBytes()), "rows")),
          "full exception table: the method's result");
  }

  /** The VM takes a line break in a class name; the agent's log lines must not break there. */
  private static void lineBreakName() throws Exception {
    String name = "hostile/gen/Line\nBreak";
    ClassBytes b = new ClassBytes(name, 52);
    b.method(ClassBytes.PUBLIC | ClassBytes.STATIC, "ok", "()I", 1, 0, returnsConstant(7));
    check(Integer.valueOf(7).equals(call(ClassBytes.define(name.replace('/', '.'), b.toBytes()), "ok")),
          "line break: ok()");
    // Bytes that are no class file reach the class-load hook before the VM refuses them.
    try {
      ClassBytes.define("hostile.gen.Not\nAClass", new byte[] {1, 2, 3, 4, 5, 6, 7, 8});
      check(false, "bytes without the magic number were defined");
    } catch (ClassFormatError expected) {
      // the VM's answer, as without the agent
    }
  }

  private static byte[] resource(String name) throws IOException {
    try (InputStream in = HostileClasses.class.getClassLoader().getResourceAsStream(name)) {
      return in.readAllBytes();
    }
  }

  /** The bytes with the first occurrence of the length-prefixed Utf8 text from replaced at one position. */
  private static byte[] patchUtf8(byte[] bytes, String text, int at, byte value) {
    byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
    byte[] entry = new byte[utf8.length + 3];
    entry[0] = 1;
    entry[1] = (byte) (utf8.length >> 8);
    entry[2] = (byte) utf8.length;
    System.arraycopy(utf8, 0, entry, 3, utf8.length);
    for (int i = 0; i + entry.length <= bytes.length; i++) {
      if (Arrays.equals(bytes, i, i + entry.length, entry, 0, entry.length)) {
        byte[] patched = bytes.clone();
        patched[i + 3 + at] = value;
        return patched;
      }
    }
    throw new IllegalStateException("no Utf8 entry " + text);
  }

  private static int namedClasses;

  /** A fresh class that NameProbe selects; its work() returns 3. */
  private static Object newNamed() throws Exception {
    String name = "hostile/gen/Named" + namedClasses++;
    ClassBytes b = new ClassBytes(name, 52);
    int objectInit = b.methodRef("java/lang/Object", "<init>", "()V");
    b.method(ClassBytes.PUBLIC, "<init>", "()V", 1, 1,
             new byte[] {0x2a, (byte) 0xb7, (byte) (objectInit >> 8), (byte) objectInit, RETURN});
    b.method(ClassBytes.PUBLIC, "work", "()I", 1, 1, new byte[] {ICONST_3, IRETURN});
    return ClassBytes.define(name.replace('/', '.'), b.toBytes()).getConstructor().newInstance();
  }

  private static int work(Object named) throws Exception {
    return (Integer) named.getClass().getMethod("work").invoke(named);
  }

  private static void illegalProbes() throws Exception {
    byte[] good = resource("hostile/probes/NameProbe.class");
    String probe = "hostile.probes.NameProbe";
    String internal = "hostile/probes/NameProbe";
    check(Core.registerProbesByBytecode(new byte[][] {good}, false) == null, "the probe as compiled is refused");
    int before = hostile.probes.NameProbe.ourCalls;
    check(work(newNamed()) == 3 && hostile.probes.NameProbe.ourCalls == before + 1,
          "the probe as compiled is not called");
    Core.unregisterProbes(new String[] {probe});

    int n = internal.indexOf("NameProbe");
    Object[][] damaged = {
        {"a name that is not UTF-8", patchUtf8(good, internal, n, (byte) 0xff)},
        {"a name with a zero byte", patchUtf8(good, internal, n, (byte) 0)},
        {"a name with a dot", patchUtf8(good, internal, n, (byte) '.')},
        {"a name with a semicolon", patchUtf8(good, internal, n, (byte) ';')},
        {"a name with a bracket", patchUtf8(good, internal, n, (byte) '[')},
        {"a callback descriptor naming a class with a dot",
         patchUtf8(good, "(Ljava/lang/Object;)V", "(Ljava".length(), (byte) '.')},
    };
    for (Object[] d : damaged) {
      String answer = Core.registerProbesByBytecode(new byte[][] {(byte[]) d[1]}, false);
      check(answer != null && answer.startsWith("\nError: probe class "), d[0] + ": registered: " + answer);
      try {
        check(work(newNamed()) == 3, d[0] + ": a selected class works differently");
      } catch (Throwable t) {
        check(false, d[0] + ": a class the probe would select: " + t);
      }
      String[] active = Core.getProbes(1);
      check(active != null && !Arrays.toString(active).contains("ameProbe"),
            d[0] + ": in force " + Arrays.toString(active));
    }
  }
}
