import com.corvane.runtime.Core;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;

/**
 * Allocations that only compiled code or the JDK's earliest classes make,
 * each kind a known number of times at its own method: copies from clone()
 * (arrays, objects, an ArrayList and its array), Arrays.copyOf of ints (new
 * and same length) and of references (a compiler intrinsic), HashMap's
 * nodes and Integer.valueOf's boxes. Beside them, clone() calls that make
 * nothing (an override answering its receiver or a cached object), that
 * make one copy through overrides of overrides, or through Object.clone
 * called by invokevirtual; and allocations in interface methods (static,
 * default, private, and List.of). Two classes built at run time call
 * clone() by invokespecial naming their superclass, as javac never does (it
 * names Object where no superclass declares clone()): one whose superclass
 * only inherits Object.clone (one copy, made by the VM's clone), one whose
 * superclass overrides it (one copy, reported by the override).
 *
 * Started without recording: every kind runs WARM rounds first, then
 * recording starts (each EACH-th allocation recorded), the kinds run WARM
 * rounds again, the data is cleared, and one measured round of each runs
 * before the snapshot.
 *
 * Usage: AllocationsSeenApp WORK_DIR COUNT EACH WARM
 */
public final class AllocationsSeenApp {
  static final int BATCH = 100;
  static final Object[] KEEP = new Object[64];
  static final Integer VALUE = 7;  // from Integer's cache: put boxes nothing

  static final class Box implements Cloneable {
    int a;
    long b;

    Box copy() {
      try {
        return (Box) super.clone();
      } catch (CloneNotSupportedException e) {
        throw new AssertionError(e);
      }
    }
  }

  /** Immutable: its copy is itself. */
  static final class Same implements Cloneable {
    @Override
    public Same clone() {
      return this;
    }
  }

  /** Answers its canonical instance. */
  static final class Cached implements Cloneable {
    final Cached canonical;

    Cached(Cached canonical) {
      this.canonical = canonical;
    }

    @Override
    public Cached clone() {
      return canonical;
    }
  }

  /** A copy through super.clone(), from an override whose subclass overrides again. */
  static class Base implements Cloneable {
    int a;

    @Override
    public Base clone() {
      try {
        return (Base) super.clone();
      } catch (CloneNotSupportedException e) {
        throw new AssertionError(e);
      }
    }
  }

  static final class Derived extends Base {
    long b;

    @Override
    public Derived clone() {
      return (Derived) super.clone();
    }
  }

  /** No override: clone() called by invokevirtual goes to Object.clone. */
  static final class Plain implements Cloneable {
    int a;

    Plain copy(Plain other) throws CloneNotSupportedException {
      return (Plain) other.clone();
    }
  }

  /** A superclass with an override of clone() for a class built at run time. */
  public static class Overriding implements Cloneable {
    public int a;

    public Overriding() {}

    @Override
    public Object clone() {
      try {
        return super.clone();
      } catch (CloneNotSupportedException e) {
        throw new IllegalStateException(e);
      }
    }
  }

  /**
   * Class files built at run time (version 49, no stack-map frames): a
   * public class with a constructor and, for a class that calls clone(),
   * Supplier.get answering super.clone() by invokespecial naming the
   * superclass.
   */
  static byte[] classFile(String name, String superName, String anInterface, boolean getsClone) {
    Map<String, Integer> entries = new HashMap<>();
    ByteArrayOutputStream pool = new ByteArrayOutputStream();
    DataOutputStream poolOut = new DataOutputStream(pool);
    int[] count = {1};
    java.util.function.BiFunction<String, byte[], Integer> add = (key, bytes) -> entries.computeIfAbsent(key, k -> {
      pool.write(bytes, 0, bytes.length);
      return count[0]++;
    });
    java.util.function.Function<String, Integer> utf8 = text -> {
      ByteArrayOutputStream b = new ByteArrayOutputStream();
      try (DataOutputStream out = new DataOutputStream(b)) {
        out.writeByte(1);
        out.writeUTF(text);
      } catch (IOException e) {
        throw new IllegalStateException(e);
      }
      return add.apply("U" + text, b.toByteArray());
    };
    java.util.function.Function<String, Integer> classRef = n -> {
      int u = utf8.apply(n);
      return add.apply("C" + n, new byte[] {7, (byte) (u >> 8), (byte) u});
    };
    java.util.function.Function<String[], Integer> methodRef = m -> {
      int owner = classRef.apply(m[0]);
      int nameIndex = utf8.apply(m[1]);
      int type = utf8.apply(m[2]);
      int nat = add.apply("N" + m[1] + m[2],
          new byte[] {12, (byte) (nameIndex >> 8), (byte) nameIndex, (byte) (type >> 8), (byte) type});
      return add.apply("M" + m[0] + m[1] + m[2],
          new byte[] {10, (byte) (owner >> 8), (byte) owner, (byte) (nat >> 8), (byte) nat});
    };
    int thisClass = classRef.apply(name);
    int superClass = classRef.apply(superName);
    int iface = classRef.apply(anInterface);
    int init = methodRef.apply(new String[] {superName, "<init>", "()V"});
    int clone = methodRef.apply(new String[] {superName, "clone", "()Ljava/lang/Object;"});
    int code = utf8.apply("Code");
    int initName = utf8.apply("<init>");
    int initType = utf8.apply("()V");
    int getName = utf8.apply("get");
    int getType = utf8.apply("()Ljava/lang/Object;");
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    try (DataOutputStream out = new DataOutputStream(bytes)) {
      out.writeInt(0xCAFEBABE);
      out.writeShort(0);
      out.writeShort(49);
      out.writeShort(count[0]);
      out.write(pool.toByteArray());
      out.writeShort(0x0021);  // public, super
      out.writeShort(thisClass);
      out.writeShort(superClass);
      out.writeShort(1);
      out.writeShort(iface);
      out.writeShort(0);
      out.writeShort(getsClone ? 2 : 1);
      byte[][] bodies = {
          {0x2a, (byte) 0xb7, (byte) (init >> 8), (byte) init, (byte) 0xb1},  // aload_0 invokespecial return
          {0x2a, (byte) 0xb7, (byte) (clone >> 8), (byte) clone, (byte) 0xb0},  // aload_0 invokespecial areturn
      };
      int[][] heads = {{initName, initType}, {getName, getType}};
      for (int m = 0; m < (getsClone ? 2 : 1); m++) {
        out.writeShort(0x0001);
        out.writeShort(heads[m][0]);
        out.writeShort(heads[m][1]);
        out.writeShort(1);
        out.writeShort(code);
        out.writeInt(12 + bodies[m].length);
        out.writeShort(1);
        out.writeShort(1);
        out.writeInt(bodies[m].length);
        out.write(bodies[m]);
        out.writeShort(0);
        out.writeShort(0);
      }
      out.writeShort(0);
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    return bytes.toByteArray();
  }

  /** Defines the built classes, in order, in a loader of their own. */
  static final class BuiltClasses extends ClassLoader {
    BuiltClasses() {
      super(AllocationsSeenApp.class.getClassLoader());
    }

    Class<?> define(String name, byte[] bytes) {
      return defineClass(name, bytes, 0, bytes.length);
    }
  }

  /** NamedCopy (its superclass only inherits Object.clone) and OverrideCopy, as Suppliers of their copies. */
  static Supplier<?>[] builtCopiers() throws ReflectiveOperationException {
    BuiltClasses loader = new BuiltClasses();
    loader.define("NamedBase", classFile("NamedBase", "java/lang/Object", "java/lang/Cloneable", false));
    Class<?> named = loader.define("NamedCopy", classFile("NamedCopy", "NamedBase", "java/util/function/Supplier", true));
    String overriding = Overriding.class.getName().replace('.', '/');
    Class<?> override = loader.define("OverrideCopy",
        classFile("OverrideCopy", overriding, "java/util/function/Supplier", true));
    return new Supplier<?>[] {(Supplier<?>) named.getConstructor().newInstance(),
        (Supplier<?>) override.getConstructor().newInstance()};
  }

  interface Maker {
    static Object ints(int i) {
      return new int[] {i, i};
    }

    default Object longs(int i) {
      return new long[] {i};
    }

    default Object shorts(int i) {
      return privateShorts(i);
    }

    private Object privateShorts(int i) {
      return new short[] {(short) i};
    }
  }

  static final class MakerImpl implements Maker {
  }

  static void cloneSame(Same[] same) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = same[i].clone();
    }
  }

  static void cloneCached(Cached cached) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = cached.clone();
    }
  }

  static void cloneDerived(Derived derived) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = derived.clone();
    }
  }

  static void cloneNamedSuper(Supplier<?> copier) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = copier.get();
    }
  }

  static void cloneNamedOverride(Supplier<?> copier) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = copier.get();
    }
  }

  static void clonePlain(Plain plain) throws CloneNotSupportedException {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = plain.copy(plain);
    }
  }

  static void interfaceStatic(int from) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Maker.ints(from + i);
    }
  }

  static void interfaceDefault(Maker maker, int from) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = maker.longs(from + i);
    }
  }

  static void interfacePrivate(Maker maker, int from) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = maker.shorts(from + i);
    }
  }

  static void listOf(Integer[] keys, int from) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = List.of(keys[from + i], VALUE);
    }
  }

  static void cloneInts(int[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = source.clone();
    }
  }

  static void cloneObjects(Box box) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = box.copy();
    }
  }

  static void cloneLists(ArrayList<String> list) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = list.clone();
    }
  }

  static void copyInts(int[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length + 1 + (i & 7));
    }
  }

  static void copyIntsSameLength(int[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length);
    }
  }

  static void copyReferences(String[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length + 1 + (i & 7));
    }
  }

  static void putNodes(HashMap<Integer, Integer> map, Integer[] keys, int from) {
    for (int i = 0; i < BATCH; i++) {
      map.put(keys[from + i], VALUE);
    }
  }

  static void box(int from) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Integer.valueOf(100000 + from + i);
    }
  }

  /**
   * Each kind count times; the map is new, its table sized once. The
   * objects whose clone() answers themselves or their canonical instance
   * come from before recording, a set of their own for each round: never
   * booked by anything else, they would be booked at their first sight.
   */
  static void round(int count, Integer[] keys, Same[] sames, Cached cached, Supplier<?>[] copiers)
      throws CloneNotSupportedException {
    int[] ints = new int[10];
    Box box = new Box();
    ArrayList<String> list = new ArrayList<>(List.of("a", "b", "c"));
    String[] strings = new String[5];
    Derived derived = new Derived();
    Plain plain = new Plain();
    Maker maker = new MakerImpl();
    for (int done = 0; done < count; done += BATCH) {
      cloneInts(ints);
      cloneObjects(box);
      cloneLists(list);
      copyInts(ints);
      copyIntsSameLength(ints);
      copyReferences(strings);
      box(done);
      cloneSame(sames);
      cloneCached(cached);
      cloneDerived(derived);
      clonePlain(plain);
      cloneNamedSuper(copiers[0]);
      cloneNamedOverride(copiers[1]);
      interfaceStatic(done);
      interfaceDefault(maker, done);
      interfacePrivate(maker, done);
      listOf(keys, done);
    }
    HashMap<Integer, Integer> map = new HashMap<>(4 * count);
    for (int done = 0; done < count; done += BATCH) {
      putNodes(map, keys, done);
    }
  }

  public static void main(String[] args) throws Exception {
    File work = new File(args[0]);
    int count = Integer.parseInt(args[1]);
    int each = Integer.parseInt(args[2]);
    int warm = Integer.parseInt(args[3]);
    Integer[] keys = new Integer[count];
    for (int i = 0; i < count; i++) {
      keys[i] = 1000000 + i;
    }
    Same[][] sames = new Same[2 * warm + 1][BATCH];
    Cached[] cached = new Cached[2 * warm + 1];
    for (int r = 0; r < sames.length; r++) {
      for (int i = 0; i < BATCH; i++) {
        sames[r][i] = new Same();
      }
      cached[r] = new Cached(new Cached(null));
    }
    Supplier<?>[] copiers = builtCopiers();
    for (int r = 0; r < warm; r++) {
      round(count, keys, sames[r], cached[r], copiers);
    }
    if (!Core.startAllocationRecording0(true, each, false, 0)) {
      throw new IllegalStateException("allocation recording did not start");
    }
    for (int r = 0; r < warm; r++) {
      round(count, keys, sames[warm + r], cached[warm + r], copiers);
    }
    Core.clearAllocationData0();
    round(count, keys, sames[2 * warm], cached[2 * warm], copiers);
    String capture = Core.captureSnapshot(new File(work, "seen.snapshot").getPath(), 0, 0);
    Core.stopAllocationRecording0();
    System.out.println("capture=" + capture);
    System.out.println("E2E-DONE");
  }
}
