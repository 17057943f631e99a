package com.corvane.discoverytest;

import com.corvane.Natives;
import com.corvane.dotnet.NetNatives;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The front end's view of the profiled processes of the host: real JVMs with
 * the agent (the test build of the library, whose marker area has keys of its
 * own) are started at once and listed through the natives; then the area is
 * given hostile contents by a foreign process (the marker tool) and each
 * native must answer in bounded time with its documented result. Also the
 * host and process natives. Prints one "FAIL ..." line per wrong answer and
 * "DISCOVERY-DONE" at the end; exits 1 on any failure.
 *
 * System properties: cvp.library (the test library), cvp.markertool.
 */
public final class DiscoveryTest {
  private static final int KIND_JAVA_AGENT = 0x1;
  private static final long START_TIMEOUT_S = 120;
  private static int failures;

  private static final String LIBRARY = System.getProperty("cvp.library");
  private static final String MARKER_TOOL = System.getProperty("cvp.markertool");
  private static final File LOG_DIR = new File(System.getProperty("user.home"), ".cvp/log");

  private DiscoveryTest() {
  }

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAIL " + what);
    }
  }

  /** A JVM with the agent running MarkedApp, its output read as it comes. */
  private static final class Child {
    final Process process;
    final BlockingQueue<String> lines = new LinkedBlockingQueue<>();
    final StringBuffer output = new StringBuffer();  // every line, for the JNI checker's warnings
    final ByteArrayOutputStream errors = new ByteArrayOutputStream();
    final boolean logExistedBefore;
    final int pid;
    final Thread errorReader;
    final Thread outReader;

    Child(String sessionName) throws Exception {
      String java = System.getProperty("java.home") + "/bin/java";
      String agent = "-agentpath:" + LIBRARY + (sessionName == null ? "" : "=sessionname=" + sessionName);
      process = new ProcessBuilder(java, "-Xcheck:jni", "-Xverify:all", agent, "-cp",
                                   System.getProperty("java.class.path"), MarkedApp.class.getName())
                    .start();
      pid = (int) process.pid();
      // The agent appends to an existing log of a reused pid; only a file
      // this child created is removed at the end.
      logExistedBefore = logFile().exists();
      outReader = new Thread(() -> pump(process.getInputStream(), null));
      outReader.setDaemon(true);
      outReader.start();
      errorReader = new Thread(() -> pump(process.getErrorStream(), errors));
      errorReader.setDaemon(true);
      errorReader.start();
    }

    private void pump(InputStream in, ByteArrayOutputStream sink) {
      try {
        if (sink != null) {
          in.transferTo(sink);
          return;
        }
        StringBuilder line = new StringBuilder();
        for (int c; (c = in.read()) != -1; ) {
          if (c == '\n') {
            output.append(line).append('\n');
            lines.add(line.toString());
            line.setLength(0);
          } else {
            line.append((char) c);
          }
        }
      } catch (IOException e) {
        lines.add("READ-ERROR " + e);
      }
    }

    File logFile() {
      return new File(LOG_DIR, pid + ".log");
    }

    /** Waits for the line; false after the time limit or at the end of output. */
    boolean expectLine(String expected) throws InterruptedException {
      long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(START_TIMEOUT_S);
      while (System.nanoTime() < deadline) {
        String line = lines.poll(1, TimeUnit.SECONDS);
        if (line != null && line.equals(expected)) {
          return true;
        }
        if (line == null && !process.isAlive() && lines.isEmpty()) {
          return false;
        }
      }
      return false;
    }

    void send(String line) throws IOException {
      OutputStream out = process.getOutputStream();
      out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
      out.flush();
    }

    String log() throws IOException {
      return logFile().exists() ? new String(Files.readAllBytes(logFile().toPath()), StandardCharsets.UTF_8) : "";
    }

    /** Ends the program by closing its input; checks a clean exit. */
    void finish(String what) throws Exception {
      process.getOutputStream().close();
      boolean ended = process.waitFor(START_TIMEOUT_S, TimeUnit.SECONDS);
      check(ended, what + ": child " + pid + " did not end");
      if (!ended) {
        process.destroyForcibly().waitFor();
        return;
      }
      errorReader.join(10000);
      outReader.join(10000);
      String err = errors.toString(StandardCharsets.UTF_8) + output;
      check(process.exitValue() == 0, what + ": child " + pid + " exit status " + process.exitValue() + ": " + err);
      check(!err.toLowerCase().contains("warning"), what + ": child " + pid + " printed warnings: " + err);
      check(!logFile().exists() || !log().contains("error"), what + ": child " + pid + " logged an error: " + log());
    }

    void removeLog() {
      if (!logExistedBefore) {
        logFile().delete();
      }
    }
  }

  private static void markerTool(String... args) throws Exception {
    List<String> command = new ArrayList<>();
    command.add(MARKER_TOOL);
    for (String a : args) {
      command.add(a);
    }
    Process p = new ProcessBuilder(command).inheritIO().start();
    check(p.waitFor() == 0, "marker tool " + command + " failed");
  }

  /** The triples of fillMarked by pid, checking that each is well-formed. */
  private static List<int[]> marked(int mask) {
    int[] triples = Natives.fillMarked(mask);
    List<int[]> result = new ArrayList<>();
    if (triples == null) {
      check(false, "fillMarked(" + mask + ") returned null on a readable area");
      return result;
    }
    check(triples.length % 3 == 0, "fillMarked length " + triples.length + " is not a multiple of 3");
    Set<Integer> pids = new HashSet<>();
    for (int i = 0; i + 2 < triples.length; i += 3) {
      int pid = triples[i];
      check(pid > 0, "fillMarked gave pid " + pid);
      check(pids.add(pid), "fillMarked gave pid " + pid + " twice");
      check(triples[i + 1] >= 0 && triples[i + 1] <= 65535, "fillMarked gave port " + triples[i + 1]);
      check((triples[i + 2] & mask) != 0, "fillMarked gave kind " + triples[i + 2] + " for mask " + mask);
      result.add(new int[] {pid, triples[i + 1], triples[i + 2]});
    }
    return result;
  }

  private static int[] find(List<int[]> triples, int pid) {
    for (int[] t : triples) {
      if (t[0] == pid) {
        return t;
      }
    }
    return null;
  }

  private static int deadPid() throws Exception {
    Process p = new ProcessBuilder("true").start();
    p.waitFor();
    return (int) p.pid();
  }

  private static void hostNatives() throws Exception {
    int own = (int) ProcessHandle.current().pid();
    check(Natives.cachePID() == own, "cachePID " + Natives.cachePID() + " != " + own);
    check(Natives.isLivePID(own), "isLivePID of this process");
    for (int pid : new int[] {deadPid(), 0, -1, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
      check(!Natives.isLivePID(pid), "isLivePID(" + pid + ") of no process");
    }
    check("/tmp/".equals(Natives.getDefaultTADir()), "getDefaultTADir " + Natives.getDefaultTADir());
    String hostId = Natives.getHostID();
    check(hostId != null && !hostId.isEmpty(), "getHostID empty");
    check(hostId != null && hostId.equals(Natives.getHostID()), "getHostID changes between calls");
    check("0".equals(Natives.getHostID2()), "getHostID2 " + Natives.getHostID2());
    check(Natives.createMutex("anything") == 0, "createMutex");
    check(!Natives.is64BitMachine(), "is64BitMachine");
    check(Natives.getShortPath("/tmp") == null, "getShortPath");
    // Bound to the front end's boolean declaration; nothing is started here.
    check(!NetNatives.profile("/bin/true", null, "A=1\0\0"), "NetNatives.profile");
    check(Natives.getProcessPathByPID(own) == null, "getProcessPathByPID");

    Object[][] matches = {
        {"com.*", "com.foo", true},
        {"com.foo", "com.*", false},  // the pattern comes first
        {"*", "", true},
        {"a*b*c", "aXXbYc", true},
        {"a*b*c", "aXXbYcd", false},
        {"COM.*", "com.foo", false},  // case counts
        {"gr\u00fc*e", "gr\u00fc\u00dfe", true},
        {null, "", true},  // null is the empty text
        {null, "x", false},
        {"x*", null, false},
    };
    for (Object[] m : matches) {
      boolean got = Natives.matches((String) m[0], (String) m[1]);
      check(got == (Boolean) m[2], "matches(" + m[0] + ", " + m[1] + ") = " + got);
    }
  }

  /** Several JVMs started at once are listed, with their names and ports, until they end. */
  private static void liveProcesses() throws Exception {
    String longName = "long-session-name-0123456789-0123456789-0123456789";
    String[] names = {"disc-a", "disc-b", "disc-c", longName};
    List<Child> children = new ArrayList<>();
    try {
      for (String name : names) {
        children.add(new Child(name));
      }
      for (Child c : children) {
        check(c.expectLine("READY"), "child " + c.pid + " did not start: " + c.errors);
      }
      List<int[]> triples = marked(KIND_JAVA_AGENT);
      for (int i = 0; i < children.size(); i++) {
        Child c = children.get(i);
        int[] t = find(triples, c.pid);
        check(t != null, "child " + c.pid + " is not listed");
        if (t != null) {
          check(t[1] == 0, "child " + c.pid + " listed with port " + t[1] + " before it has one");
          check(t[2] == KIND_JAVA_AGENT, "child " + c.pid + " listed with kind " + t[2]);
        }
        String expected = names[i].length() >= 47 ? names[i].substring(0, 44) + "..." : names[i];
        String got = Natives.getSessionNameByPID(c.pid);
        check(expected.equals(got), "session name of " + c.pid + ": " + got);
      }
      check(Natives.fillMarked(0x2).length % 3 == 0, "fillMarked(2)");
      for (Child c : children) {
        check(find(marked(0x2), c.pid) == null, "child " + c.pid + " listed for kind 0x2");
      }

      // A port change republishes the record.
      for (int i = 0; i < children.size(); i++) {
        children.get(i).send("port " + (40000 + i));
      }
      for (int i = 0; i < children.size(); i++) {
        Child c = children.get(i);
        check(c.expectLine("PORT " + (40000 + i)), "child " + c.pid + " did not take its port");
        int[] t = find(marked(KIND_JAVA_AGENT), c.pid);
        check(t != null && t[1] == 40000 + i, "child " + c.pid + " not listed with port " + (40000 + i));
      }

      for (Child c : children) {
        c.finish("live processes");
      }
      List<int[]> after = marked(-1);
      for (Child c : children) {
        check(find(after, c.pid) == null, "ended child " + c.pid + " is still listed");
        check("".equals(Natives.getSessionNameByPID(c.pid)), "ended child " + c.pid + " still has a session name");
        check(!c.log().contains("not listed"), "child " + c.pid + " logged: " + c.log());
      }
    } finally {
      for (Child c : children) {
        c.process.destroyForcibly().waitFor();
        c.removeLog();
      }
    }
  }

  /** Records written by a foreign process: damaged ones are skipped, names become valid text. */
  private static void damagedRecords() throws Exception {
    int own = (int) ProcessHandle.current().pid();
    markerTool("hostile", Integer.toString(own));
    List<int[]> triples = marked(-1);
    int[] mine = find(triples, own);
    check(mine != null && mine[1] == 1234 && mine[2] == 1, "the whole record of this process is not listed");
    check(triples.size() == 1, "damaged or garbage records listed: " + triples.size());
    String name = Natives.getSessionNameByPID(own);
    check(name != null && name.startsWith("bad") && name.endsWith("name") && name.indexOf('\uFFFD') > 0,
          "session name from bytes that are not UTF-8: " + name);
    for (int pid : new int[] {0, -1, Integer.MAX_VALUE}) {
      check("".equals(Natives.getSessionNameByPID(pid)), "session name of pid " + pid);
    }
  }

  /** A lock word held by a live process that never lets go: bounded waits everywhere. */
  private static void heldLock() throws Exception {
    Process holder = new ProcessBuilder("sleep", "600").start();
    Child child = null;
    try {
      markerTool("lock", Long.toString(holder.pid()));
      long start = System.nanoTime();
      int[] triples = Natives.fillMarked(-1);
      double seconds = (System.nanoTime() - start) / 1e9;
      check(triples == null, "fillMarked on an area whose lock is held elsewhere");
      check(seconds < 60, "fillMarked took " + seconds + " s");
      start = System.nanoTime();
      check("".equals(Natives.getSessionNameByPID((int) ProcessHandle.current().pid())), "getSessionNameByPID");
      seconds = (System.nanoTime() - start) / 1e9;
      check(seconds < 60, "getSessionNameByPID took " + seconds + " s");

      // An agent starting meanwhile goes on without its record, and says why.
      child = new Child("disc-locked");
      check(child.expectLine("READY"), "agent did not start while the area's lock was held: " + child.errors);
      check(child.log().contains("lock stayed with process " + holder.pid()), "no log line: " + child.log());

      // Once the holder is gone its lock is taken over, and the next port
      // change publishes the child.
      holder.destroyForcibly().waitFor();
      child.send("port 41000");
      check(child.expectLine("PORT 41000"), "child did not take its port");
      int[] t = find(marked(-1), child.pid);
      check(t != null && t[1] == 41000, "child not listed after the dead holder's lock was taken over");
      child.finish("held lock");
    } finally {
      holder.destroyForcibly().waitFor();
      if (child != null) {
        child.process.destroyForcibly().waitFor();
        child.removeLog();
      }
    }
  }

  /** Every record taken by forged ones: the agent starts and profiles without a record. */
  private static void fullArea() throws Exception {
    int own = (int) ProcessHandle.current().pid();
    markerTool("full", Integer.toString(own));
    Child child = new Child("disc-full");
    try {
      check(child.expectLine("READY"), "agent did not start on a full area: " + child.errors);
      child.send("port 42000");
      check(child.expectLine("PORT 42000"), "child did not take its port");
      check(child.log().contains("No free marker slots available"), "no log line: " + child.log());
      List<int[]> triples = marked(-1);
      check(triples.size() == 1 && triples.get(0)[0] == own, "forged records are one process: " + triples.size());
      check(find(triples, child.pid) == null, "child listed in a full area");
      child.finish("full area");
    } finally {
      child.process.destroyForcibly().waitFor();
      child.removeLog();
    }
  }

  public static void main(String[] args) throws Exception {
    // A segment left by an interrupted earlier run is not to be trusted.
    markerTool("remove");
    try {
      hostNatives();
      check(Natives.fillMarked(-1) != null && Natives.fillMarked(-1).length == 0, "a new area is empty");
      liveProcesses();
      damagedRecords();
      heldLock();
      fullArea();
    } finally {
      // This process stays attached until it ends; the segments go then.
      markerTool("remove");
    }
    System.out.println(failures == 0 ? "DISCOVERY-DONE" : "DISCOVERY-FAILED " + failures);
    System.exit(failures == 0 ? 0 : 1);
  }
}
