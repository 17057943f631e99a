import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.FrameNode;
import org.objectweb.asm.tree.LabelNode;
import org.objectweb.asm.tree.MethodNode;
import org.objectweb.asm.tree.TypeInsnNode;
import org.objectweb.asm.tree.analysis.Analyzer;
import org.objectweb.asm.tree.analysis.AnalyzerException;
import org.objectweb.asm.tree.analysis.BasicValue;
import org.objectweb.asm.tree.analysis.Frame;
import org.objectweb.asm.tree.analysis.SimpleVerifier;
import org.objectweb.asm.util.CheckClassAdapter;

/**
 * Independent checks of class files, for tests of code that rewrites
 * methods and their StackMapTables. Two checkers, chosen by option:
 *
 * <ul>
 *   <li>{@code --asm}: ASM's CheckClassAdapter (structure, instructions,
 *       frame syntax, data flow with BasicVerifier), then ASM's Analyzer with
 *       a SimpleVerifier over a class hierarchy built from the checked
 *       classes and this JVM's own, and a comparison of every declared frame
 *       with the types the Analyzer computed there (stack depth, primitive
 *       kinds, reference assignability where both classes are known);</li>
 *   <li>{@code --jvm}: the JVM's own verifier. Each class is defined by a
 *       loader that takes the checked classes first (then {@code --classpath},
 *       then the platform loader) and linked through reflection, which
 *       verifies it. Non-boot loaders are verified by default.</li>
 * </ul>
 *
 * <p>The JVM refuses to define {@code java.*} classes in any loader but the
 * boot and platform loaders, so {@code --jvm} reports them as skipped;
 * {@code --boot} is the mode for JDK classes: each is defined in the loader
 * of its module (by directory name, else by package) and linked, in a JVM
 * started with {@code -Xverify:all} (which verifies those loaders' classes)
 * and the JDK's internal Unsafe exported; verify-classes.sh does that.
 * Classes the JVM has loaded already (a few hundred core classes) cannot be
 * defined again and are counted as skipped. Nothing of a checked class runs.
 *
 * <p>Sources: directories (a JDK image extracted with jimage has one
 * directory per module), class files, jars, or {@code -} for a class file or jar on stdin.
 * Output: one line per failing (or, without --quiet, every) class, then
 * "checked N classes: A asm failures, J jvm failures, U unresolved, S skipped".
 * Exit status 1 when any check failed. "Unresolved" counts classes that the
 * JVM could not link because a class they need is missing from the sources
 * and the class path: nothing is known about their frames then.
 */
public final class VerifyClasses {
  private final Map<String, byte[]> classes = new TreeMap<>();
  private final Map<String, String> modules = new HashMap<>();
  private final Map<String, ClassReader> readers = new HashMap<>();
  private boolean asm;
  private boolean jvm;
  private boolean boot;
  private boolean quiet;
  private boolean dumpFrames;
  private int sample = 1;
  private java.util.Set<String> only;  // null: every class (the second boot pass names its classes)
  private boolean secondPass;
  private final List<String> loadedAlready = new ArrayList<>();
  private final List<String> sourceArgs = new ArrayList<>();
  private final List<Path> classPath = new ArrayList<>();
  private int checked;
  private int asmFailures;
  private int jvmFailures;
  private int unresolved;
  private int skipped;

  public static void main(String[] args) throws IOException {
    // (--only <file> and --second-pass are for the second boot pass.)
    VerifyClasses run = new VerifyClasses();
    List<String> sources = new ArrayList<>();
    for (int i = 0; i < args.length; i++) {
      switch (args[i]) {
        case "--asm": run.asm = true; break;
        case "--jvm": run.jvm = true; break;
        case "--boot": run.boot = true; break;
        case "--quiet": run.quiet = true; break;
        case "--dump-frames": run.dumpFrames = true; break;
        case "--sample": run.sample = Integer.parseInt(args[++i]); break;
        case "--second-pass": run.secondPass = true; break;
        case "--only": run.only = new java.util.HashSet<>(Files.readAllLines(Paths.get(args[++i]))); break;
        case "--classpath":
          for (String p : args[++i].split(":")) {
            if (!p.isEmpty()) run.classPath.add(Paths.get(p));
          }
          break;
        default: sources.add(args[i]);
      }
    }
    if (!run.asm && !run.jvm && !run.boot) {
      run.asm = true;
      run.jvm = true;
    }
    if (sources.isEmpty()) {
      System.err.println("usage: VerifyClasses [--asm] [--jvm | --boot] [--quiet] [--sample N] [--classpath P] <dir|jar|->...");
      System.exit(2);
    }
    run.sourceArgs.addAll(sources);
    for (String source : sources) {
      run.read(source);
    }
    if (run.dumpFrames) {
      run.dumpAll();
      return;
    }
    run.warmUp();
    run.checkAll();
    if (run.secondPass) {
      System.out.println("second pass: " + run.checked + " " + run.jvmFailures + " " + run.unresolved + " " + run.skipped);
      return;
    }
    run.checkLoadedAlready();
    System.out.println("checked " + run.checked + " classes: " + run.asmFailures + " asm failures, " + run.jvmFailures
        + " jvm failures, " + run.unresolved + " unresolved, " + run.skipped + " skipped");
    System.exit(run.asmFailures + run.jvmFailures > 0 ? 1 : 0);
  }

  // ---- reading the sources ----

  private void read(String source) throws IOException {
    if (source.equals("-")) {
      byte[] bytes = readAll(System.in);
      if (bytes.length >= 4 && (bytes[0] & 0xFF) == 0xCA && (bytes[1] & 0xFF) == 0xFE && (bytes[2] & 0xFF) == 0xBA
          && (bytes[3] & 0xFF) == 0xBE) {
        add(bytes, null);
      } else {
        readJar(new java.io.ByteArrayInputStream(bytes));
      }
      return;
    }
    Path path = Paths.get(source);
    if (Files.isDirectory(path)) {
      try (Stream<Path> files = Files.walk(path)) {
        for (Path file : (Iterable<Path>) files.filter(p -> p.toString().endsWith(".class"))::iterator) {
          Path relative = path.relativize(file);
          String module = null;
          // A jimage extract: <module>/<package path>/<Name>.class; with
          // --boot every top directory names a module.
          if (relative.getNameCount() > 1
              && (boot || Files.isRegularFile(path.resolve(relative.getName(0)).resolve("module-info.class")))) {
            module = relative.getName(0).toString();
          }
          add(Files.readAllBytes(file), module);
        }
      }
    } else if (source.endsWith(".class")) {
      add(Files.readAllBytes(path), null);
    } else {
      try (InputStream in = Files.newInputStream(path)) {
        readJar(in);
      }
    }
  }

  private void readJar(InputStream in) throws IOException {
    ZipInputStream zip = new ZipInputStream(in);
    for (ZipEntry entry; (entry = zip.getNextEntry()) != null; ) {
      if (entry.getName().endsWith(".class") && !entry.getName().startsWith("META-INF/")) {
        add(zip.readAllBytes(), null);
      }
    }
  }

  // The newest class-file major version this ASM reads (Java 20). Newer
  // classes are read as this version: their instruction set, constant kinds
  // and frame format are the same, only the number differs. The JVM check
  // gets the bytes unchanged.
  private static final int ASM_NEWEST_MAJOR = 64;

  private void add(byte[] bytes, String module) {
    try {
      byte[] readable = bytes;
      if (bytes.length > 8 && (((bytes[6] & 0xFF) << 8) | (bytes[7] & 0xFF)) > ASM_NEWEST_MAJOR) {
        readable = bytes.clone();
        readable[6] = 0;
        readable[7] = (byte) ASM_NEWEST_MAJOR;
      }
      ClassReader reader = new ClassReader(readable);
      String name = reader.getClassName();
      classes.put(name, bytes);
      readers.put(name, reader);
      if (module != null) modules.put(name, module);
    } catch (RuntimeException e) {
      String key = "<unreadable #" + classes.size() + ">";
      classes.put(key, bytes);
    }
  }

  // ---- frames the Analyzer computes, for tests of other frame code ----

  /**
   * For every method: "M owner name descriptor", then one line per reachable
   * instruction, "ordinal locals | stack", where the ordinal counts real
   * instructions from 0 and each type is I, F, J, D, T (top), N (null) or a
   * class name; a Long or Double is one entry, and trailing tops are left out.
   */
  private void dumpAll() {
    StringBuilder out = new StringBuilder();
    for (String name : classes.keySet()) {
      ClassReader reader = readers.get(name);
      if (reader == null) continue;
      ClassNode node = new ClassNode();
      reader.accept(node, ClassReader.EXPAND_FRAMES);
      Type self = Type.getObjectType(node.name);
      Type superType = node.superName == null ? null : Type.getObjectType(node.superName);
      for (MethodNode method : node.methods) {
        if (method.instructions.size() == 0) continue;
        out.append("M ").append(node.name).append(' ').append(method.name).append(' ').append(method.desc).append('\n');
        Frame<BasicValue>[] frames;
        try {
          frames = new Analyzer<>(new Hierarchy(self, superType, (node.access & Opcodes.ACC_INTERFACE) != 0))
              .analyze(node.name, method);
        } catch (AnalyzerException e) {
          out.append("E ").append(e.getMessage()).append('\n');
          continue;
        }
        AbstractInsnNode[] insns = method.instructions.toArray();
        int ordinal = 0;
        for (int i = 0; i < insns.length; i++) {
          if (insns[i].getOpcode() < 0) continue;
          Frame<BasicValue> frame = frames[i];
          if (frame != null) {
            out.append(ordinal).append(' ');
            StringBuilder locals = new StringBuilder();
            int kept = 0;
            for (int slot = 0; slot < frame.getLocals(); slot++) {
              BasicValue value = frame.getLocal(slot);
              String code = typeCode(value);
              locals.append(code).append(' ');
              if (!code.equals("T")) kept = locals.length();
              if (value != null && value.getSize() == 2) slot++;
            }
            out.append(locals, 0, kept).append("|");
            for (int depth = 0; depth < frame.getStackSize(); depth++) {
              out.append(' ').append(typeCode(frame.getStack(depth)));
            }
            out.append('\n');
          }
          ordinal++;
        }
      }
    }
    System.out.print(out);
  }

  private static String typeCode(BasicValue value) {
    Type type = value == null ? null : value.getType();
    if (type == null) return "T";
    switch (type.getSort()) {
      case Type.BOOLEAN: case Type.BYTE: case Type.CHAR: case Type.SHORT: case Type.INT: return "I";
      case Type.FLOAT: return "F";
      case Type.LONG: return "J";
      case Type.DOUBLE: return "D";
      case Type.ARRAY: return type.getDescriptor();
      default: return type.getInternalName().equals("null") ? "N" : type.getInternalName();
    }
  }

  // ---- checking ----

  private void checkAll() {
    Loader loader = jvm ? new Loader(classPath) : null;
    int n = 0;
    for (Map.Entry<String, byte[]> entry : classes.entrySet()) {
      if (only != null ? !only.contains(entry.getKey()) : n++ % sample != 0) continue;
      String name = entry.getKey();
      if (name.endsWith("module-info") || name.endsWith("package-info")) continue;
      checked++;
      String asmResult = asm ? checkAsm(name, entry.getValue()) : null;
      String jvmResult = null;
      try {
        if (jvm) jvmResult = checkJvm(loader, name);
        if (boot) jvmResult = checkBoot(name);
      } catch (RuntimeException | Error e) {
        // Whatever a class does to the checker is that class's failure.
        jvmResult = "FAIL: " + e;
      }
      boolean asmFailed = asmResult != null;
      boolean jvmFailed = jvmResult != null && jvmResult.startsWith("FAIL");
      if (asmFailed) {
        asmFailures++;
        System.out.println("ASM FAIL " + name + ": " + asmResult);
      }
      if (jvmResult != null) {
        if (jvmResult.startsWith(LOADED_ALREADY)) loadedAlready.add(name);
        if (jvmFailed) {
          jvmFailures++;
        } else if (jvmResult.startsWith("UNRESOLVED")) {
          unresolved++;
        } else {
          skipped++;
        }
        if (jvmFailed || !quiet) {
          int colon = jvmResult.indexOf(':');
          System.out.println("JVM " + jvmResult.substring(0, colon) + " " + name + jvmResult.substring(colon));
        }
      }
      if (!quiet && !asmFailed && jvmResult == null) System.out.println("OK " + name);
    }
  }

  private String checkAsm(String name, byte[] bytes) {
    ClassReader reader = readers.get(name);
    if (reader == null) return "not a class file ASM can read";
    try {
      // Structure, instruction operands, frame syntax and a data-flow run
      // with BasicVerifier (which loads no class).
      reader.accept(new CheckClassAdapter(new ClassNode(), true), 0);
      ClassNode node = new ClassNode();
      reader.accept(node, ClassReader.EXPAND_FRAMES);
      for (MethodNode method : node.methods) {
        if (method.instructions.size() == 0) continue;
        String problem = checkFrames(node, method);
        if (problem != null) return method.name + method.desc + ": " + problem;
      }
      return null;
    } catch (RuntimeException | LinkageError e) {
      return e.toString();
    }
  }

  // Runs the Analyzer and compares each declared frame with what it computed
  // for the instruction the frame belongs to.
  private String checkFrames(ClassNode owner, MethodNode method) {
    Type self = Type.getObjectType(owner.name);
    Type superType = owner.superName == null ? null : Type.getObjectType(owner.superName);
    Hierarchy verifier = new Hierarchy(self, superType, (owner.access & Opcodes.ACC_INTERFACE) != 0);
    Analyzer<BasicValue> analyzer = new Analyzer<>(verifier);
    Frame<BasicValue>[] computed;
    try {
      computed = analyzer.analyze(owner.name, method);
    } catch (AnalyzerException e) {
      return "analyzer: " + e.getMessage();
    }
    AbstractInsnNode[] insns = method.instructions.toArray();
    for (int i = 0; i < insns.length; i++) {
      if (!(insns[i] instanceof FrameNode)) continue;
      FrameNode declared = (FrameNode) insns[i];
      Frame<BasicValue> actual = computed[i];
      if (actual == null) continue;  // unreachable: the JVM check covers it
      String problem = compare(verifier, method, declared, actual);
      if (problem != null) return "frame at instruction " + i + ": " + problem;
    }
    return null;
  }

  private String compare(Hierarchy verifier, MethodNode method, FrameNode declared, Frame<BasicValue> actual) {
    int slot = 0;
    for (Object type : declared.local) {
      if (slot >= actual.getLocals()) return "more locals than max_locals";
      String problem = fits(verifier, method, actual.getLocal(slot), type);
      if (problem != null) return "local " + slot + ": " + problem;
      slot += (type == Opcodes.LONG || type == Opcodes.DOUBLE) ? 2 : 1;
    }
    int depth = 0;
    for (Object type : declared.stack) {
      if (depth >= actual.getStackSize()) return "declared stack deeper than the computed one";
      String problem = fits(verifier, method, actual.getStack(depth), type);
      if (problem != null) return "stack " + depth + ": " + problem;
      depth++;
    }
    if (depth != actual.getStackSize()) return "declared stack shallower than the computed one";
    return null;
  }

  private String fits(Hierarchy verifier, MethodNode method, BasicValue value, Object declared) {
    if (declared == Opcodes.TOP) return null;
    Type type = value == null ? null : value.getType();
    String have = type == null ? "top" : type.getDescriptor();
    if (declared == Opcodes.INTEGER) return type == Type.INT_TYPE ? null : "int expected, " + have + " computed";
    if (declared == Opcodes.FLOAT) return type == Type.FLOAT_TYPE ? null : "float expected, " + have + " computed";
    if (declared == Opcodes.LONG) return type == Type.LONG_TYPE ? null : "long expected, " + have + " computed";
    if (declared == Opcodes.DOUBLE) return type == Type.DOUBLE_TYPE ? null : "double expected, " + have + " computed";
    if (value == null || !value.isReference()) return "reference expected, " + have + " computed";
    if (declared == Opcodes.NULL) return "null".equals(type.getInternalName()) ? null : "null expected, " + have + " computed";
    if (declared == Opcodes.UNINITIALIZED_THIS) return null;  // the Analyzer does not track initialization
    if (declared instanceof LabelNode) {
      // Uninitialized(offset): the Analyzer gives the class of that new.
      AbstractInsnNode next = ((LabelNode) declared).getNext();
      while (next != null && next.getOpcode() < 0) next = next.getNext();
      if (next == null || next.getOpcode() != Opcodes.NEW) return "uninitialized type does not point at a new";
      String created = ((TypeInsnNode) next).desc;
      return created.equals(type.getInternalName()) ? null : "uninitialized " + created + " expected, " + have + " computed";
    }
    Type expected = Type.getObjectType((String) declared);
    return verifier.fits(value, expected) ? null : expected.getDescriptor() + " expected, " + have + " computed";
  }

  /**
   * SimpleVerifier over the checked classes first, then this JVM's classes;
   * a class found in neither makes the answer "assignable" (no claim).
   */
  private final class Hierarchy extends SimpleVerifier {
    Hierarchy(Type self, Type superType, boolean isInterface) {
      super(Opcodes.ASM9, self, superType, null, isInterface);
      setClassLoader(VerifyClasses.class.getClassLoader());
    }

    boolean fits(BasicValue value, Type expected) {
      return isSubTypeOf(value, new BasicValue(expected));
    }

    private ClassReader local(Type type) {
      return type.getSort() == Type.OBJECT ? readers.get(type.getInternalName()) : null;
    }

    private Class<?> runtime(Type type) {
      try {
        return Class.forName(type.getSort() == Type.ARRAY ? type.getDescriptor().replace('/', '.') : type.getClassName(),
            false, ClassLoader.getPlatformClassLoader());
      } catch (ClassNotFoundException | LinkageError e) {
        return null;
      }
    }

    private boolean known(Type type) {
      if (type.getSort() == Type.ARRAY) return known(type.getElementType());
      if (type.getSort() != Type.OBJECT) return true;
      return local(type) != null || runtime(type) != null;
    }

    @Override
    protected boolean isInterface(Type type) {
      ClassReader reader = local(type);
      if (reader != null) return (reader.getAccess() & Opcodes.ACC_INTERFACE) != 0;
      Class<?> c = runtime(type);
      return c != null && c.isInterface();
    }

    @Override
    protected Type getSuperClass(Type type) {
      ClassReader reader = local(type);
      if (reader != null) return reader.getSuperName() == null ? null : Type.getObjectType(reader.getSuperName());
      Class<?> c = runtime(type);
      if (c == null) return Type.getObjectType("java/lang/Object");
      Class<?> s = c.getSuperclass();
      return s == null ? null : Type.getType(s);
    }

    @Override
    protected boolean isAssignableFrom(Type type, Type other) {
      if (type.equals(other)) return true;
      if (!known(type) || !known(other)) return true;
      if (type.getSort() == Type.OBJECT && type.getInternalName().equals("java/lang/Object")) return true;
      if (type.getSort() == Type.ARRAY || other.getSort() == Type.ARRAY) {
        if (type.getSort() != Type.ARRAY) {
          String n = type.getInternalName();
          return n.equals("java/lang/Cloneable") || n.equals("java/io/Serializable");
        }
        if (other.getSort() != Type.ARRAY) return false;
        Type te = Type.getType(type.getDescriptor().substring(1));
        Type oe = Type.getType(other.getDescriptor().substring(1));
        if (te.getSort() < Type.ARRAY || oe.getSort() < Type.ARRAY) return te.equals(oe);
        return isAssignableFrom(te, oe);
      }
      // The verifier treats every interface type like Object.
      if (isInterface(type)) return true;
      for (Type t = other; t != null; t = getSuperClass(t)) {
        if (t.equals(type)) return true;
        if (!known(t)) return true;
      }
      return false;
    }

    // Asked only for arrays of primitives (which this JVM has); anything
    // else goes through the overrides above.
    @Override
    protected Class<?> getClass(Type type) {
      Class<?> c = runtime(type);
      if (c == null) throw new TypeNotPresentException(type.getDescriptor(), null);
      return c;
    }
  }

  // ---- the JVM's own verifier ----

  private String checkJvm(Loader loader, String name) {
    if (name.startsWith("java/")) return "SKIPPED: java.* classes are checked with --boot only";
    try {
      Class<?> c = Class.forName(name.replace('/', '.'), false, loader);
      if (c.getClassLoader() != loader) return "SKIPPED: the class path or platform already has this name";
      link(c);
      return null;
    } catch (VerifyError | ClassFormatError e) {
      return "FAIL: " + e;
    } catch (NoClassDefFoundError | ClassNotFoundException | TypeNotPresentException e) {
      return "UNRESOLVED: " + e;
    } catch (LinkageError e) {
      return "UNRESOLVED: " + e;
    }
  }

  // Defines the class in the loader of its module (the boot or the platform
  // loader, which alone may hold java.* classes) through the JDK's internal
  // Unsafe, and links it; the JVM verifies those loaders' classes under
  // -Xverify:all. A class the JVM loaded already (its own copy) cannot be
  // defined again and is skipped.
  private String checkBoot(String name) {
    String module = modules.get(name);
    if (module == null) module = moduleOfPackage(name);
    if (module == null) return "SKIPPED: no module of this JVM has its package";
    ModuleLayer layer = ModuleLayer.boot();
    if (layer.findModule(module).isEmpty()) return "SKIPPED: module " + module + " is not in the boot layer";
    ClassLoader loader = layer.findLoader(module);
    byte[] bytes = classes.get(name);
    Class<?> c;
    try {
      c = (Class<?>) unsafeDefine().invoke(unsafe, name.replace('/', '.'), bytes, 0, bytes.length, loader, null);
    } catch (java.lang.reflect.InvocationTargetException e) {
      Throwable cause = e.getCause();
      if (cause instanceof VerifyError || cause instanceof ClassFormatError) return "FAIL: " + cause;
      if (cause instanceof LinkageError && String.valueOf(cause.getMessage()).contains("duplicate")) {
        return LOADED_ALREADY;
      }
      return "UNRESOLVED: " + cause;
    } catch (ReflectiveOperationException e) {
      return "SKIPPED: cannot define classes in the boot or platform loader: " + e;
    }
    try {
      link(c);
      return null;
    } catch (VerifyError | ClassFormatError e) {
      return "FAIL: " + e;
    } catch (LinkageError | TypeNotPresentException e) {
      return "UNRESOLVED: " + e;
    }
  }

  private static final String LOADED_ALREADY = "SKIPPED: the JVM has loaded its own copy already";

  // Most classes the boot check skips were loaded by the JVM while it
  // verified earlier ones (as types to compare); a second JVM that checks
  // them first gets to define most of them. Only the classes a JVM loads
  // while it starts stay skipped.
  private void checkLoadedAlready() throws IOException {
    if (!boot || loadedAlready.isEmpty() || sourceArgs.contains("-")) return;
    runSecondPass(loadedAlready, sourceArgs);
  }

  // The boot check defines JDK classes for good, and the checker may use
  // them afterwards: a wrapped native of a rewritten class would then fail.
  // So everything the second pass needs runs once before any definition,
  // and the JVM's own classes are the ones in use.
  private void warmUp() throws IOException {
    if (!boot || secondPass || sourceArgs.contains("-")) return;
    runSecondPass(new ArrayList<>(), new ArrayList<>());  // no sources: the child stops at once
  }

  private void runSecondPass(List<String> names, List<String> sources) throws IOException {
    Path list = Files.createTempFile("verify-classes", ".txt");
    try {
      Files.write(list, names);
      List<String> command = new ArrayList<>();
      command.add(ProcessHandle.current().info().command().orElse("java"));
      command.addAll(java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments());
      command.add("-cp");
      command.add(System.getProperty("java.class.path"));
      command.add(VerifyClasses.class.getName());
      command.add("--boot");
      command.add("--second-pass");
      if (quiet) command.add("--quiet");
      command.add("--only");
      command.add(list.toString());
      command.addAll(sources);
      Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
      try (java.io.BufferedReader out = new java.io.BufferedReader(new java.io.InputStreamReader(process.getInputStream()))) {
        for (String line; (line = out.readLine()) != null; ) {
          if (!line.startsWith("second pass: ")) {
            if (!sources.isEmpty()) System.out.println(line);
            continue;
          }
          String[] n = line.substring(13).split(" ");
          int done = Integer.parseInt(n[0]) - Integer.parseInt(n[3]);
          skipped -= done;
          jvmFailures += Integer.parseInt(n[1]);
          unresolved += Integer.parseInt(n[2]);
        }
      }
      process.waitFor();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    } finally {
      Files.deleteIfExists(list);
    }
  }

  private Object unsafe;
  private Method define;
  private Map<String, String> packageModules;

  private Method unsafeDefine() throws ReflectiveOperationException {
    if (define == null) {
      Class<?> type = Class.forName("jdk.internal.misc.Unsafe");
      unsafe = type.getMethod("getUnsafe").invoke(null);
      define = type.getMethod("defineClass", String.class, byte[].class, int.class, int.class, ClassLoader.class,
          java.security.ProtectionDomain.class);
    }
    return define;
  }

  private String moduleOfPackage(String name) {
    if (packageModules == null) {
      packageModules = new HashMap<>();
      for (Module m : ModuleLayer.boot().modules()) {
        for (String p : m.getPackages()) packageModules.put(p.replace('.', '/'), m.getName());
      }
    }
    int slash = name.lastIndexOf('/');
    return slash < 0 ? null : packageModules.get(name.substring(0, slash));
  }

  // Reflection links the class first (verifying it) and only then resolves
  // the types of the members it lists; a VerifyError comes from the first.
  private static void link(Class<?> c) {
    Method[] methods = c.getDeclaredMethods();
    if (methods == null) throw new IllegalStateException();
  }

  /**
   * Takes the checked classes first, then the class path, then the platform;
   * classes of the first two are all defined by this one loader.
   */
  private final class Loader extends ClassLoader {
    private final java.net.URLClassLoader path;

    Loader(List<Path> classPath) {
      super("verify", ClassLoader.getPlatformClassLoader());
      java.net.URL[] urls = classPath.stream().map(p -> {
        try {
          return p.toUri().toURL();
        } catch (IOException e) {
          throw new IllegalArgumentException(e);
        }
      }).toArray(java.net.URL[]::new);
      path = new java.net.URLClassLoader(urls, ClassLoader.getPlatformClassLoader());
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
      synchronized (getClassLoadingLock(name)) {
        Class<?> c = findLoadedClass(name);
        if (c == null) {
          byte[] bytes = name.startsWith("java.") ? null : classes.get(name.replace('.', '/'));
          if (bytes == null && !name.startsWith("java.")) {
            // Class-path classes are defined here too: a class of another
            // loader would be a different class to the checked ones (its
            // superclass would not be theirs).
            try (InputStream in = path.getResourceAsStream(name.replace('.', '/') + ".class")) {
              bytes = in == null ? null : readAll(in);
            } catch (IOException e) {
              bytes = null;
            }
            if (bytes != null) {
              try {
                getParent().loadClass(name);
                bytes = null;  // the platform has it: the platform's class wins, as it would at run time
              } catch (ClassNotFoundException e) {
                // not a platform class: define the class-path copy
              }
            }
          }
          if (bytes != null) {
            c = defineClass(name, bytes, 0, bytes.length);
          } else {
            c = getParent().loadClass(name);
          }
        }
        if (resolve) resolveClass(c);
        return c;
      }
    }
  }

  static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    in.transferTo(out);
    return out.toByteArray();
  }
}
