package probee2e.app;

import com.corvane.runtime.Core;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.Callable;
import probee2e.app.animals.Animal;
import probee2e.app.animals.Dog;
import probee2e.app.animals.Robot;
import probee2e.app.wild.W1;
import probee2e.app.wild.sub.W2;
import probee2e.record.Seen;

/**
 * Calls every probed shape of the test program and compares what each call
 * returned or threw, and what the probes observed, with what the probes in
 * force must give. Probes are registered by the agent options or, at run
 * time, by name or by bytecode, then unregistered and registered again.
 *
 * Usage: ProbeSuite MODE PROBE_CLASSES [PROBE_PATH]
 * With -Dprobee2e.snapshot=FILE it captures a snapshot there at the end.
 *   MODE startup: the options registered every probe before the program started.
 *   MODE byname: registers by name from PROBE_PATH (directory or jar) at run time, and once
 *     more over the registered probes (which replaces them).
 *   MODE bytecode: registers the class files of PROBE_CLASSES at run time (they are on the class path).
 *
 * The probes are the top-level classes of PROBE_CLASSES/probee2e/probes, in
 * name order (the runner names them to the agent in the same order). Every
 * line a probe records starts with its top-level class's simple name. Two
 * methods carry two probes each; the probe registered later wraps the other
 * one: its onEnter runs first and its onReturn last.
 *
 * Prints one FAIL line per difference and exits with 1 when there was any.
 */
public final class ProbeSuite {
  private static final String PACKAGE = "probee2e.probes.";

  private static String ourPhase = "";
  private static Set<String> ourActive = new TreeSet<>();
  private static boolean ourProbesReachable;
  private static boolean ourStaticInitDone;
  private static int ourChecks;
  private static int ourFailures;

  private ProbeSuite() {
  }

  public static void main(String[] args) throws Exception {
    String mode = args[0];
    File probeClasses = new File(args[1]);
    String probePath = args.length > 2 ? args[2] : null;
    List<String> probes = topLevelProbes(probeClasses);
    String[] names = probes.toArray(new String[0]);
    Caller caller = new Caller();
    switch (mode) {
      case "startup":
        ourProbesReachable = true;
        phase("registered at start-up", probes, List.of("probee2e.boot.BootProbe"));
        bootProbe();
        break;
      case "byname":
        caller.start();
        phase("before registration", List.of());
        attempt("addProbePaths", () -> Core.addProbePaths(new String[] {probePath}));
        ourProbesReachable = true;
        register("registration by name", () -> Core.registerProbesByName(names, false));
        phase("registered by name", probes);
        // Replaces each probe by a new one of the same name: the methods are
        // observed once, not once per registration.
        register("registration over registered probes", () -> Core.registerProbesByName(names, false));
        phase("registered over themselves", probes);
        unregisterAndRegisterAgain(probes, () -> Core.registerProbesByName(names, true));
        break;
      case "bytecode":
        caller.start();
        ourProbesReachable = true;
        phase("before registration", List.of());
        byte[][] classFiles = classFileGroups(probeClasses, probes);
        register("registration by bytecode", () -> Core.registerProbesByBytecode(classFiles, false));
        phase("registered by bytecode", probes);
        unregisterAndRegisterAgain(probes, () -> Core.registerProbesByBytecode(classFiles, true));
        break;
      default:
        throw new IllegalArgumentException("unknown mode " + mode);
    }
    if (caller.isAlive()) {
      caller.finish();
    }
    String snapshot = System.getProperty("probee2e.snapshot");
    if (snapshot != null) {
      same("snapshot", null, Core.captureSnapshot(snapshot, 0, 0));
    }
    System.out.println("probe suite " + mode + ": " + ourChecks + " checks, " + ourFailures + " failures");
    System.exit(ourFailures == 0 ? 0 : 1);
  }

  /** The probe on java.util.zip.Adler32 that the options found on the boot class path. */
  private static void bootProbe() throws Exception {
    ourPhase = "boot class path probe";
    java.util.zip.Adler32 adler = new java.util.zip.Adler32();
    adler.update(7);
    adler.update(new byte[] {1, 2});
    adler.update(9);
    same("Adler32 still computes", 0x00300014L, adler.getValue());
    Class<?> probe = Class.forName("probee2e.boot.BootProbe");
    same("Adler32.update(int) calls seen", 2, probe.getField("ourCalls").getInt(null));
    same("the last byte seen", 9, probe.getField("ourLastByte").getInt(null));
    same("this is the Adler32", true, probe.getField("ourThisSeen").getBoolean(null));
  }

  /**
   * Drops one holder of nested probes, then all; the classes keep working
   * without them. Then registers all again (strict: the probes draw no
   * warning), over classes that carried them before.
   */
  private static void unregisterAndRegisterAgain(List<String> probes, Callable<String> registerAgain) {
    attempt("unregister EnterResults", () -> Core.unregisterProbes(new String[] {PACKAGE + "EnterResults"}));
    List<String> rest = new ArrayList<>(probes);
    rest.remove(PACKAGE + "EnterResults");
    phase("EnterResults unregistered", rest);
    attempt("unregister all", () -> Core.unregisterProbes(probes.toArray(new String[0])));
    phase("all unregistered", List.of());
    register("registration again", registerAgain);
    phase("registered again", probes);
  }

  private static void register(String what, Callable<String> registration) {
    String error;
    long start = System.nanoTime();
    try {
      error = registration.call();
    } catch (Throwable t) {
      error = "threw " + t;
    }
    System.out.println(what + ": " + (System.nanoTime() - start) / 1000000 + " ms");
    same(what, null, error);
  }

  /**
   * Calls probed methods on its own thread while the main thread registers
   * and unregisters probes, so classes are retransformed under running
   * calls. A call runs the code it started in: it is observed whole, with
   * the probe's effect on its value, or not at all.
   */
  private static final class Caller extends Thread {
    private volatile boolean myStop;
    private final List<String> myProblems = new ArrayList<>();
    private int myCalls;
    private int myProbed;

    Caller() {
      super("probee2e-caller");
    }

    @Override
    public void run() {
      while (!myStop && myProblems.size() < 10) {
        Seen.take();
        int twice = Replace.twice(3);
        judge("twice", String.valueOf(twice), Seen.take(), "6", "1006", "ReplaceProbe: return 6 x=3");
        long sparse = Flow.sparse(5);
        judge("sparse", String.valueOf(sparse), Seen.take(), "10", "10", "FlowProbe: enter Integer:5",
            "FlowProbe: return Long:10");
        String mutated = Mutate.mutate(1, "s", 10L, 2.5);
        judge("mutate", mutated, Seen.take(), "9s!20-2.5", "9s!20-2.5",
            "MutateProbe: enter Object[][Integer:1, String:s, Long:10, Double:2.5]",
            "MutateProbe: return Object[][Integer:1, String:s, Long:10, Double:2.5] String:9s!20-2.5");
        // A pause per round: thousands of rounds a second still overlap
        // every retransformation, and a shared machine keeps a core.
        try {
          Thread.sleep(0, 100000);
        } catch (InterruptedException e) {
          return;
        }
      }
    }

    private void judge(String what, String value, List<String> observed, String plain, String probed,
                       String... events) {
      myCalls++;
      if (observed.isEmpty() && value.equals(plain)) {
        return;
      }
      if (observed.equals(List.of(events)) && value.equals(probed)) {
        myProbed++;
        return;
      }
      myProblems.add(what + " gave " + value + " and observed " + observed);
    }

    void finish() throws InterruptedException {
      myStop = true;
      join();
      System.out.println("calls on another thread: " + myCalls + ", " + myProbed + " of them probed");
      same("calls on another thread while probes change", "[]", myProblems.toString());
      same("some calls on another thread were probed", true, myProbed > 0);
    }
  }

  private static void attempt(String what, Runnable call) {
    try {
      call.run();
    } catch (RuntimeException e) {
      same(what, "no exception", e.toString());
    }
  }

  /** The probes in force are those named; checks the registry's list, then every case. */
  private static void phase(String name, List<String> probes) {
    phase(name, probes, List.of());
  }

  /** As above; alsoListed: registered probes the cases do not involve. */
  private static void phase(String name, List<String> probes, List<String> alsoListed) {
    ourPhase = name;
    ourActive = new TreeSet<>();
    for (String probe : probes) {
      ourActive.add(probe.substring(PACKAGE.length()));
    }
    String listed;
    try {
      String[] names = Core.getProbes(1);
      if (names != null) {
        Arrays.sort(names);
      }
      listed = names == null ? "null" : Arrays.toString(names);
    } catch (RuntimeException e) {
      listed = "threw " + e;
    }
    Set<String> expectedListed = new TreeSet<>(probes);
    expectedListed.addAll(alsoListed);
    same("registered top-level probes", expectedListed.toString(), listed);
    Seen.take();
    long start = System.nanoTime();
    int failuresBefore = ourFailures;
    int checksBefore = ourChecks;
    primitives();
    references();
    returnValues();
    replacedReturnValues();
    exceptions();
    recoveredExceptions();
    constructors();
    thisTypes();
    onEnterResults();
    assignedParameters();
    switchesAndLoops();
    declaredExceptions();
    wildcards();
    staticInitializer();
    System.out.println("phase " + name + ": " + (ourChecks - checksBefore) + " checks, "
        + (ourFailures - failuresBefore) + " failures, " + (System.nanoTime() - start) / 1000000 + " ms");
  }

  private static void primitives() {
    String all = "Object[][Boolean:true, Byte:1, Character:x, Short:2, Integer:3, Long:4, Float:5.5, Double:6.25]";
    expect("prims", "Long:142", () -> Prims.prims(true, (byte) 1, 'x', (short) 2, 3, 4L, 5.5f, 6.25),
        "PrimsProbe: enter true 1 x 2 3 4 5.5 6.25",
        "ParamsProbe: enter null " + all,
        "ParamsProbe: return " + all + " Long:142",
        "PrimsProbe: return Boolean:true Byte:1 Character:x Short:2 Integer:3 Long:4 Float:5.5 Double:6.25 r=142"
            + " | 0 0.0 null 0 0 null 0 0");
    String instance = "Object[][Long:1099511627776, Integer:-7, Double:0.5, Boolean:false]";
    expect("instancePrims", "String:1099511627776/-7/0.5/false",
        () -> new Prims().instancePrims(1L << 40, -7, 0.5, false),
        "ParamsProbe: enter Prims " + instance,
        "ParamsProbe: return " + instance + " String:1099511627776/-7/0.5/false");
    expect("noArgs", "Integer:7", Prims::noArgs,
        "ParamsProbe: enter null Object[][]", "ParamsProbe: return Object[][] Integer:7");
  }

  private static void references() {
    String names = "String[][][String[][String:a, String:b], String[][String:c]]";
    String out = "String[][String:a1, String:c2, String:a3]";
    expect("arrays", out,
        () -> Refs.arrays(new int[] {1, 2, 3}, new String[][] {{"a", "b"}, {"c"}}, "obj", "s",
            new ArrayList<>(List.of("l1"))),
        "ArraysProbe: enter int[][1, 2, 3] " + names + " String:obj s ArrayList:[l1] | null null String:s null",
        "ArraysProbe: return " + out + " " + out + " null int[][1, 2, 3]");
  }

  private static void returnValues() {
    Object[][] cases = {
        {"rZ", (Callable<?>) Returns::rZ, "Boolean:true", "0 0.0 null"},
        {"rB", (Callable<?>) Returns::rB, "Byte:-2", "0 0.0 null"},
        {"rC", (Callable<?>) Returns::rC, "Character:q", "0 0.0 null"},
        {"rS", (Callable<?>) Returns::rS, "Short:300", "0 0.0 null"},
        {"rI", (Callable<?>) Returns::rI, "Integer:70000", "0 0.0 null"},
        {"rJ", (Callable<?>) Returns::rJ, "Long:8589934592", "8589934592 0.0 null"},
        {"rF", (Callable<?>) Returns::rF, "Float:1.5", "0 0.0 null"},
        {"rD", (Callable<?>) Returns::rD, "Double:-2.25", "0 -2.25 null"},
        {"rInts", (Callable<?>) Returns::rInts, "int[][4, 5]", "0 0.0 null"},
        {"rStr", (Callable<?>) Returns::rStr, "String:str", "0 0.0 str"},
        {"rObj", (Callable<?>) Returns::rObj, "String:o", "0 0.0 null"},
    };
    for (Object[] c : cases) {
      expect((String) c[0], (String) c[2], (Callable<?>) c[1],
          "ReturnsProbe: enter", "ReturnsProbe: return " + c[2] + " " + c[3]);
    }
    expect("rVoid", "null", () -> {
      Returns.rVoid();
      return null;
    }, "ReturnsProbe: enter", "ReturnsProbe: return null 0 0.0 null");
  }

  private static void replacedReturnValues() {
    boolean on = on("ReplaceProbe");
    expect("twice", on ? "Integer:1006" : "Integer:6", () -> Replace.twice(3), "ReplaceProbe: return 6 x=3");
    expect("twiceLong: not int", "Long:6", () -> Replace.twiceLong(3));
    Replace replace = new Replace();
    expect("sign -5", on ? "Integer:999" : "Integer:-1", () -> replace.sign(-5), "ReplaceProbe: return -1 x=-5");
    expect("sign 0", on ? "Integer:1000" : "Integer:0", () -> replace.sign(0), "ReplaceProbe: return 0 x=0");
    expect("sign 9", on ? "Integer:1001" : "Integer:1", () -> replace.sign(9), "ReplaceProbe: return 1 x=9");
    expect("nothing: void", "null", () -> {
      Replace.nothing(1);
      return null;
    });
    expect("nameOf", on("ReplaceNoValueProbe") ? "String:replaced" : "String:n4", () -> Replace.nameOf(4),
        "ReplaceNoValueProbe: return");
    expect("nameLen: String parameter read as int", on ? "Integer:1003" : "Integer:3", () -> Replace.nameLen("abc"),
        "ReplaceProbe: return 3 x=0");
    expect("nameObj: returns Object, not String", "String:object", Replace::nameObj);
  }

  private static void exceptions() {
    expect("checked", "Integer:3", () -> Throwing.checked(2),
        "ExceptionProbe: enter null Object[][Integer:2]", "ExceptionProbe: return Integer:3");
    expect("checked throws", "!IOException:neg-1", () -> Throwing.checked(-1),
        "ExceptionProbe: enter null Object[][Integer:-1]",
        "ExceptionProbe: exception IOException:neg-1 Integer:-1 null");
    Throwing[] made = new Throwing[1];
    expect("constructor", "Throwing", () -> made[0] = new Throwing(),
        "ExceptionProbe: enter null Object[][]", "ExceptionProbe: return null");
    expect("unchecked", "Integer:4", () -> made[0].unchecked("abcd"),
        "ExceptionProbe: enter Throwing Object[][String:abcd]", "ExceptionProbe: return Integer:4");
    expect("unchecked throws", "!IllegalStateException:null s", () -> made[0].unchecked(null),
        "ExceptionProbe: enter Throwing Object[][null]",
        "ExceptionProbe: exception IllegalStateException:null s null Throwing");
    expect("caught inside", "Integer:-100", () -> Throwing.caughtInside(-3),
        "ExceptionProbe: enter null Object[][Integer:-3]",
        "ExceptionProbe: enter null Object[][Integer:-3]",
        "ExceptionProbe: exception IOException:neg-3 Integer:-3 null",
        "ExceptionProbe: return Integer:-100");
    expect("through recursion", "!UnsupportedOperationException:bottom", () -> {
      Throwing.deep(2);
      return null;
    },
        "ExceptionProbe: enter null Object[][Integer:2]",
        "ExceptionProbe: enter null Object[][Integer:1]",
        "ExceptionProbe: enter null Object[][Integer:0]",
        "ExceptionProbe: exception UnsupportedOperationException:bottom Integer:0 null",
        "ExceptionProbe: exception UnsupportedOperationException:bottom Integer:1 null",
        "ExceptionProbe: exception UnsupportedOperationException:bottom Integer:2 null");
    expect("error, two handlers", on("StackedProbe") ? "null" : "!AssertionError:ae", () -> {
      Throwing.error();
      return null;
    }, "StackedProbe: enter", "ExceptionProbe: enter null Object[][]",
        "ExceptionProbe: exception AssertionError:ae null null", "StackedProbe: swallowed AssertionError:ae");
  }

  private static void recoveredExceptions() {
    expect("parse", "Integer:12", () -> Recover.parse("12", 5));
    expect("parse fails", on("ExtProbe") ? "Integer:5" : "!NumberFormatException:For input string: \"x\"",
        () -> Recover.parse("x", 5), "ExtProbe: recovered NumberFormatException fallback=5");
    expect("parseLong: not int", "!NumberFormatException:For input string: \"x\"", () -> Recover.parseLong("x"));
    expect("quietFail", on("SwallowProbe") ? "null" : "!IllegalArgumentException:w", () -> {
      Recover.quietFail("w");
      return null;
    }, "SwallowProbe: swallowed IllegalArgumentException:w");
    expect("quietInt: not void", "!IllegalArgumentException:quietInt", Recover::quietInt);
    boolean mixed = on("Mixed");
    expect("mixedValue", "Integer:6", () -> Recover.mixedValue(2), "Mixed: withValue return 6");
    expect("mixedValue fails", mixed ? "Integer:42" : "!IllegalArgumentException:neg", () -> Recover.mixedValue(-1),
        "Mixed: withValue recovered IllegalArgumentException:neg");
    expect("mixedNoValue", "Integer:6", () -> Recover.mixedNoValue(2), "Mixed: noValue return");
    expect("mixedNoValue fails", mixed ? "Integer:43" : "!IllegalArgumentException:neg",
        () -> Recover.mixedNoValue(-1), "Mixed: noValue recovered");
  }

  private static void constructors() {
    expect("Ctors(int)", "Integer:5", () -> new Ctors(5).v,
        "CtorProbe: enter null Object[][Integer:5]", "CtorProbe: return Ctors Integer:5");
    expect("Ctors(int) throws after super()", "!IllegalArgumentException:v-1", () -> new Ctors(-1),
        "CtorProbe: enter null Object[][Integer:-1]", "CtorProbe: exception null IllegalArgumentException:v-1");
    expect("Ctors(String) through this()", "Integer:3", () -> new Ctors("abc").v,
        "CtorProbe: enter null Object[][String:abc]", "CtorProbe: enter null Object[][Integer:3]",
        "CtorProbe: return Ctors Integer:3", "CtorProbe: return Ctors String:abc");
    expect("CtorsSub(int): branch before super()", "Integer:4", () -> new CtorsSub(-4).v,
        "CtorProbe: enter null Object[][Integer:-4]", "CtorProbe: enter null Object[][Integer:4]",
        "CtorProbe: return CtorsSub Integer:4", "CtorProbe: return CtorsSub Integer:-4");
    expect("CtorsSub(String)", "Integer:2", () -> new CtorsSub("xy").v,
        "CtorProbe: enter null Object[][String:xy]", "CtorProbe: enter null Object[][Integer:2]",
        "CtorProbe: return CtorsSub Integer:2", "CtorProbe: return CtorsSub String:xy");
    // Thrown while this is not initialised: outside the range the exception callback covers.
    expect("CtorsSub(String) throws before super()", "!IllegalArgumentException:no s",
        () -> new CtorsSub((String) null), "CtorProbe: enter null Object[][null]");
    CtorsSub.Holder holder = new CtorsSub.Holder();
    expect("CtorsSub(Holder): dup_x1 before super()", "String:3/3", () -> new CtorsSub(holder).v + "/" + holder.box.n,
        "CtorProbe: enter null Object[][Holder]", "CtorProbe: enter null Object[][Integer:3]",
        "CtorProbe: return CtorsSub Integer:3", "CtorProbe: return CtorsSub Holder");
    CtorsSub.Box[] slot = new CtorsSub.Box[1];
    expect("CtorsSub(Box[]): dup_x2 before super()", "String:4/4", () -> new CtorsSub(slot).v + "/" + slot[0].n,
        "CtorProbe: enter null Object[][Box[][null]]", "CtorProbe: enter null Object[][Integer:4]",
        "CtorProbe: return CtorsSub Integer:4", "CtorProbe: return CtorsSub Box[][Box]");
    expect("nested class", "Integer:7", () -> new Ctors.Nested(7).n,
        "CtorProbe: enter null Object[][Integer:7]", "CtorProbe: return Nested Integer:7");
    Ctors outer = new Ctors(1);
    Seen.take();
    expect("inner class", "Integer:3", () -> outer.new Member(2).m,
        "CtorProbe: enter null Object[][Ctors, Integer:2]", "CtorProbe: return Member Ctors");
  }

  private static void thisTypes() {
    Dog[] dog = new Dog[1];
    expect("Dog(): constructors keep out of a This-typed probe", "Dog", () -> dog[0] = new Dog());
    expect("Dog.speak", "String:woof", () -> dog[0].speak(),
        "ThisTypeProbe: enter dog", "StarThisProbe: speak dog woof", "ThisTypeProbe: return dog String:woof");
    expect("Dog.legs: inherited", "Integer:4", () -> dog[0].legs(),
        "ThisTypeProbe: enter dog", "GuardedResultProbe: legs dog entered=3 4", "ThisTypeProbe: return dog Integer:4");
    expect("Dog.fail", "!IllegalStateException:dog", () -> dog[0].fail(),
        "ThisTypeProbe: enter dog", "ThisTypeProbe: exception Dog IllegalStateException:dog");
    Animal cat = new Animal("cat");
    expect("Animal.speak", "String:...", cat::speak,
        "ThisTypeProbe: enter cat", "StarThisProbe: speak cat ...", "ThisTypeProbe: return cat String:...");
    Robot robot = new Robot();
    expect("Robot.speak: no Animal", "String:beep", robot::speak);
    expect("Robot.legs: no Animal, no onEnter result", "Integer:0", robot::legs);
    expect("Robot.fail: the exception passes the guard", "!IllegalStateException:robot", robot::fail);
    expect("Animal.kind: static", "String:animal", Animal::kind);
  }

  private static void onEnterResults() {
    Counter counter = new Counter();
    expect("int", "Integer:3", () -> counter.inc(3), "EnterResults: asInt 300 3");
    expect("long", "Long:8", () -> Counter.add(5, 3), "EnterResults: asLong 6 8");
    expect("long, exception", "!ArithmeticException:long overflow", () -> Counter.add(Long.MAX_VALUE, 1),
        "EnterResults: asLong exception 9223372036854775806 ArithmeticException:long overflow");
    expect("Object", "String:[x]", () -> counter.label("x"), "EnterResults: asObject StringBuilder:sb:x [x]");
  }

  private static void assignedParameters() {
    String in = "Object[][Integer:1, String:s, Long:10, Double:2.5]";
    expect("mutate", "String:9s!20-2.5", () -> Mutate.mutate(1, "s", 10L, 2.5),
        "MutateProbe: enter " + in, "MutateProbe: return " + in + " String:9s!20-2.5");
    Mutate mutate = new Mutate();
    expect("mutateArray", "int[][1]", () -> mutate.mutateArray(new int[] {1, 2}),
        "MutateProbe: enter Object[][int[][1, 2]]", "MutateProbe: return Object[][int[][9, 2]] int[][1]");
    expect("mutateThrow", "!IllegalStateException:t30", () -> {
      Mutate.mutateThrow(3);
      return null;
    }, "MutateProbe: enter Object[][Integer:3]", "MutateProbe: exception a=3 IllegalStateException:t30");
    expect("onlyIinc", "Integer:5", () -> Mutate.onlyIinc(4),
        "MutateProbe: enter Object[][Integer:4]", "MutateProbe: return Object[][Integer:4] Integer:5");
    expect("wide locals", "Long:143", () -> Wide.many(1, 2), "WideProbe: return entered=1002 a=1 r=143");
    expect("wide locals, exception", "!IllegalArgumentException:b-5", () -> Wide.many(1, -5),
        "WideProbe: exception entered=995 IllegalArgumentException:b-5 Object[][Integer:1, Long:-5]");
  }

  private static void switchesAndLoops() {
    int[][] classify = {{0, 10}, {1, 11}, {2, 12}, {3, 12}, {7, 14}, {42, -1}};
    for (int[] c : classify) {
      expect("classify " + c[0], "Integer:" + c[1], () -> Flow.classify(c[0]),
          "FlowProbe: enter Integer:" + c[0], "FlowProbe: return Integer:" + c[1]);
    }
    expect("classify 4", "!IllegalArgumentException:four", () -> Flow.classify(4),
        "FlowProbe: enter Integer:4", "FlowProbe: exception IllegalArgumentException:four");
    String[][] words = {{"alpha", "a"}, {"beta", "b"}, {"zeta", "?"}};
    for (String[] w : words) {
      expect("word " + w[0], "String:" + w[1], () -> Flow.word(w[0]),
          "FlowProbe: enter String:" + w[0], "FlowProbe: return String:" + w[1]);
    }
    int[][] sparse = {{-1000, 1}, {7, 2}, {100000, 3}, {5, 10}};
    for (int[] s : sparse) {
      expect("sparse " + s[0], "Long:" + s[1], () -> Flow.sparse(s[0]),
          "FlowProbe: enter Integer:" + s[0], "FlowProbe: return Long:" + s[1]);
    }
  }

  private static void declaredExceptions() {
    expect("readA", "String:Ax", () -> Io.readA("x"), "IoProbe: enter x");
    expect("readA: the callback throws", on("IoProbe") ? "!IOException:probe boom" : "String:Aboom",
        () -> Io.readA("boom"), "IoProbe: enter boom");
    expect("readB: declares nothing", "String:Bx", () -> Io.readB("x"));
    expect("readC: declares Exception only", "String:Cx", () -> Io.readC("x"));
    expect("readD: declares IOException among others", "String:Dx", () -> Io.readD("x"), "IoProbe: enter x");
  }

  private static void wildcards() {
    Wild wild = new Wild();
    expect("getA", "String:a", wild::getA, "GetterProbe: get a");
    expect("getB", "String:b", wild::getB, "GetterProbe: get b");
    expect("get", "String:", wild::get, "GetterProbe: get ");
    expect("fetch", "String:f", wild::fetch);
    expect("getWith(int): has a parameter", "String:w1", () -> wild.getWith(1));
    expect("pick(int)", "Integer:1", () -> Wild.pick(1));
    expect("pick(int,long)", "Integer:2", () -> Wild.pick(1, 2L), "IntFirstProbe: pick Object[][Integer:1, Long:2]");
    expect("pick(int,String)", "Integer:3", () -> Wild.pick(1, "s"),
        "IntFirstProbe: pick Object[][Integer:1, String:s]");
    expect("pick(long,int)", "Integer:4", () -> Wild.pick(2L, 1));
    expect("Wild.run: outside the package", "null", () -> {
      wild.run();
      return null;
    });
    expect("W1.run", "null", () -> {
      new W1().run();
      return null;
    }, "PackageProbe: run W1");
    expect("W2.run: subpackage", "null", () -> {
      new W2().run();
      return null;
    }, "PackageProbe: run W2");
    expect("any class, static", "String:w5", () -> Wild.wildAnyClass(5),
        "AnyClassProbe: enter null Object[][Integer:5]");
    expect("any class, instance", "String:w1", () -> new W1().wildAnyClass(), "AnyClassProbe: enter W1 Object[][]");
    expect("interface default method", "String:face", () -> new WildImpl().wildAnyClass());
    expect("self", "String:me", wild::self, "SelfProbe: self Wild");
    if (ourProbesReachable) {
      expect("the probe's own class", "String:pong",
          () -> Class.forName(PACKAGE + "SelfProbe").getMethod("ping").invoke(null));
    }
  }

  private static void staticInitializer() {
    boolean first = !ourStaticInitDone;
    ourStaticInitDone = true;
    if (first) {
      expect("static initializer and value", "Long:5", StaticInit::value,
          "ClinitProbe: enter null Object[][]", "ClinitProbe: enter null Object[][]");
    } else {
      expect("value", "Long:5", StaticInit::value, "ClinitProbe: enter null Object[][]");
    }
  }

  /**
   * Calls call and checks its outcome ("!" and the exception for a throw)
   * and the lines the probes recorded meanwhile; expected lines of probes
   * not in force are left out.
   */
  private static void expect(String what, String outcome, Callable<?> call, String... events) {
    Seen.take();
    String got;
    try {
      got = Seen.show(call.call());
    } catch (Throwable t) {
      // A VerifyError's message holds the whole method: its first line is enough.
      got = ("!" + Seen.show(t)).split("\n", 2)[0];
    }
    List<String> observed = Seen.take();
    same(what + ": outcome", outcome, got);
    List<String> wanted = new ArrayList<>();
    for (String event : events) {
      if (on(event.substring(0, event.indexOf(':')))) {
        wanted.add(event);
      }
    }
    same(what + ": observed", wanted.toString(), observed.toString());
  }

  private static boolean on(String probe) {
    return ourActive.contains(probe);
  }

  private static void same(String what, Object expected, Object actual) {
    ourChecks++;
    if (expected == null ? actual != null : !expected.equals(actual)) {
      ourFailures++;
      System.out.println("FAIL: [" + ourPhase + "] " + what + ":\n  expected " + expected + "\n  got      " + actual);
    }
  }

  private static List<String> topLevelProbes(File classes) {
    List<String> names = new ArrayList<>();
    String[] files = new File(classes, "probee2e/probes").list();
    if (files == null) {
      throw new IllegalArgumentException("no probe classes in " + classes);
    }
    for (String file : files) {
      if (file.endsWith(".class") && file.indexOf('$') < 0) {
        names.add(PACKAGE + file.substring(0, file.length() - ".class".length()));
      }
    }
    names.sort(null);
    return names;
  }

  /** Each top-level probe class with its nested classes, one group each, closed by null. */
  private static byte[][] classFileGroups(File classes, List<String> probes) throws IOException {
    File dir = new File(classes, "probee2e/probes");
    String[] files = dir.list();
    Arrays.sort(files);
    List<byte[]> groups = new ArrayList<>();
    for (String probe : probes) {
      String simple = probe.substring(PACKAGE.length());
      for (String file : files) {
        if (file.equals(simple + ".class") || file.startsWith(simple + "$")) {
          groups.add(Files.readAllBytes(new File(dir, file).toPath()));
        }
      }
      groups.add(null);
    }
    return groups.toArray(new byte[0][]);
  }
}
