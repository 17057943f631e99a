package hostile;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Writes a class file of a public class extending java.lang.Object, or of a
 * public interface, from methods given as raw code: enough for the shapes
 * the tests build at run time (huge stacks and exception tables, deep
 * annotations, odd names, interfaces of each class-file version), which
 * javac would not produce.
 */
final class ClassBytes {
  static final int PUBLIC = 0x0001;
  static final int PRIVATE = 0x0002;
  static final int STATIC = 0x0008;
  static final int NATIVE = 0x0100;
  static final int ABSTRACT = 0x0400;
  static final int INTERFACE = 0x0200;

  private final ByteArrayOutputStream pool = new ByteArrayOutputStream();
  private final DataOutputStream poolOut = new DataOutputStream(pool);
  private final Map<String, Integer> entries = new HashMap<>();
  private final List<byte[]> methods = new ArrayList<>();
  private final int version;
  private final int thisClass;
  private final int superClass;
  private final int access;
  private final List<Integer> interfaces = new ArrayList<>();
  private int poolCount = 1;

  /** version 49 has no stack-map frames; 52 needs them wherever code branches. */
  ClassBytes(String internalName, int version) {
    this(internalName, version, PUBLIC | 0x0020);  // ACC_SUPER
  }

  /** access: the class's flags (INTERFACE | ABSTRACT | PUBLIC for an interface). */
  ClassBytes(String internalName, int version, int access) {
    this.version = version;
    this.access = access;
    thisClass = classRef(internalName);
    superClass = classRef("java/lang/Object");
  }

  /** The class implements (an interface: extends) this interface. */
  void implement(String internalName) {
    interfaces.add(classRef(internalName));
  }

  int utf8(String text) {
    return utf8(text.getBytes(StandardCharsets.UTF_8));
  }

  /** A Utf8 entry holding exactly these bytes (also ones the VM refuses). */
  int utf8(byte[] bytes) {
    String key = "U" + new String(bytes, StandardCharsets.ISO_8859_1);
    Integer known = entries.get(key);
    if (known != null) {
      return known;
    }
    return add(key, out -> {
      out.writeByte(1);
      out.writeShort(bytes.length);
      out.write(bytes);
    });
  }

  int classRef(String internalName) {
    int name = utf8(internalName);
    return add("C" + internalName, out -> {
      out.writeByte(7);
      out.writeShort(name);
    });
  }

  int methodRef(String owner, String name, String descriptor) {
    int owning = classRef(owner);
    int nameIndex = utf8(name);
    int type = utf8(descriptor);
    int nameAndType = add("N" + name + " " + descriptor, out -> {
      out.writeByte(12);
      out.writeShort(nameIndex);
      out.writeShort(type);
    });
    return add("M" + owner + "." + name + descriptor, out -> {
      out.writeByte(10);
      out.writeShort(owning);
      out.writeShort(nameAndType);
    });
  }

  int interfaceMethodRef(String owner, String name, String descriptor) {
    int owning = classRef(owner);
    int nameIndex = utf8(name);
    int type = utf8(descriptor);
    int nameAndType = add("N" + name + " " + descriptor, out -> {
      out.writeByte(12);
      out.writeShort(nameIndex);
      out.writeShort(type);
    });
    return add("I" + owner + "." + name + descriptor, out -> {
      out.writeByte(11);
      out.writeShort(owning);
      out.writeShort(nameAndType);
    });
  }

  private interface Body {
    void write(DataOutputStream out) throws IOException;
  }

  private int add(String key, Body body) {
    Integer known = entries.get(key);
    if (known != null) {
      return known;
    }
    try {
      body.write(poolOut);
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    entries.put(key, poolCount);
    return poolCount++;
  }

  /** One exception-table row of a method: {start, end, handler, catch type}. */
  static int[] row(int start, int end, int handler) {
    return new int[] {start, end, handler, 0};
  }

  /** A method with code (code null: a native or abstract method) and raw extra attributes. */
  void method(int access, byte[] name, String descriptor, int maxStack, int maxLocals, byte[] code,
              List<int[]> rows, Map<String, byte[]> attributes) {
    int nameIndex = utf8(name);
    int descriptorIndex = utf8(descriptor);
    int codeName = code != null ? utf8("Code") : 0;
    Map<Integer, byte[]> named = new HashMap<>();
    for (Map.Entry<String, byte[]> e : attributes.entrySet()) {
      named.put(utf8(e.getKey()), e.getValue());
    }
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    try (DataOutputStream out = new DataOutputStream(bytes)) {
      out.writeShort(access);
      out.writeShort(nameIndex);
      out.writeShort(descriptorIndex);
      out.writeShort(named.size() + (code != null ? 1 : 0));
      if (code != null) {
        out.writeShort(codeName);
        out.writeInt(12 + code.length + 8 * rows.size());
        out.writeShort(maxStack);
        out.writeShort(maxLocals);
        out.writeInt(code.length);
        out.write(code);
        out.writeShort(rows.size());
        for (int[] r : rows) {
          for (int v : r) {
            out.writeShort(v);
          }
        }
        out.writeShort(0);
      }
      for (Map.Entry<Integer, byte[]> e : named.entrySet()) {
        out.writeShort(e.getKey());
        out.writeInt(e.getValue().length);
        out.write(e.getValue());
      }
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    methods.add(bytes.toByteArray());
  }

  void method(int access, String name, String descriptor, int maxStack, int maxLocals, byte[] code) {
    method(access, name.getBytes(StandardCharsets.UTF_8), descriptor, maxStack, maxLocals, code, List.of(), Map.of());
  }

  byte[] toBytes() {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    try (DataOutputStream out = new DataOutputStream(bytes)) {
      out.writeInt(0xCAFEBABE);
      out.writeShort(0);
      out.writeShort(version);
      out.writeShort(poolCount);
      out.write(pool.toByteArray());
      out.writeShort(access);
      out.writeShort(thisClass);
      out.writeShort(superClass);
      out.writeShort(interfaces.size());
      for (int i : interfaces) {
        out.writeShort(i);
      }
      out.writeShort(0);
      out.writeShort(methods.size());
      for (byte[] m : methods) {
        out.write(m);
      }
      out.writeShort(0);
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    return bytes.toByteArray();
  }

  /** Defines the class in a loader of its own. */
  static Class<?> define(String binaryName, byte[] bytes) {
    return new Loader().define(binaryName, bytes);
  }

  /** Defines the classes in order, in one loader of their own. */
  static Class<?>[] defineAll(String[] binaryNames, byte[][] bytes) {
    Loader loader = new Loader();
    Class<?>[] classes = new Class<?>[binaryNames.length];
    for (int i = 0; i < classes.length; i++) {
      classes[i] = loader.define(binaryNames[i], bytes[i]);
    }
    return classes;
  }

  private static final class Loader extends ClassLoader {
    Loader() {
      super(ClassBytes.class.getClassLoader());
    }

    Class<?> define(String name, byte[] bytes) {
      return defineClass(name, bytes, 0, bytes.length);
    }
  }
}
