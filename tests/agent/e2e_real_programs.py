#!/usr/bin/env python3
"""Real programs from Debian under CPU tracing: javac compiling a small
source tree, a Groovy script, Jython, Clojure and H2's shell. Each runs once
without the agent and once under "tracing" with -Xverify:all and
-Xcheck:jni; the output must be the same (javac: the same class files), no
VerifyError, exit 0, and in the snapshot written at exit no call-tree frame
of any thread holds less time than its callees together (a program that
ends by System.exit, as javac does, too). A program whose run without the agent already fails on
this JDK (an old Groovy on a new JDK, say) is reported and skipped.

Each program does a few seconds of work. PROGRAMS (comma-separated names,
default all) picks a subset, and every program it names must run: a missing
package (scripts/install-deps.sh installs them all) or a program that fails
without the agent is a failure. The environment variable CVP_REAL_PROGRAMS,
when set, overrides it ("all" for every program); such a run reports and
skips what cannot run here.

Usage: e2e_real_programs.py JAVA LIBRARY WORK_DIR [PROGRAMS]
"""

import filecmp
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "snapshot_reader"))
import cvpsnapshot  # noqa: E402
import javarun  # noqa: E402

SHARE = "/usr/share/java"
failures = []

JAVAC_SOURCES = {
    "demo/Shapes.java": """package demo;
import java.util.*;
import java.util.stream.*;
public final class Shapes {
  sealed interface Shape permits Circle, Square {}
  record Circle(double r) implements Shape {}
  record Square(double side) implements Shape {}
  static double area(Shape s) {
    if (s instanceof Circle c) return Math.PI * c.r() * c.r();
    Square q = (Square) s;
    return q.side() * q.side();
  }
  public static void main(String[] args) {
    List<Shape> shapes = List.of(new Circle(1), new Square(2));
    System.out.println(shapes.stream().mapToDouble(Shapes::area).sum());
    Map<String, Integer> counts = new TreeMap<>();
    for (String w : "a b a c b a".split(" ")) counts.merge(w, 1, Integer::sum);
    System.out.println(counts + " " + Util.describe(counts.size()));
  }
}
""",
    "demo/Util.java": """package demo;
final class Util {
  private Util() {}
  static String describe(int n) {
    return switch (n) { case 0 -> "none"; case 1 -> "one"; default -> "many (" + n + ")"; };
  }
  enum Kind { A, B { @Override String label() { return "bee"; } }; String label() { return name(); } }
}
""",
}


def programs(work):
    src = os.path.join(work, "src")
    for rel, text in JAVAC_SOURCES.items():
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    sources = [os.path.join(src, rel) for rel in sorted(JAVAC_SOURCES)]
    return {
        # javac's output directory is given per run (OUT).
        "javac": ["-m", "jdk.compiler/com.sun.tools.javac.Main", "-d", "OUT", "--release", "17"] + sources,
        "groovy": ["-cp", os.path.join(SHARE, "groovy-all.jar"), "groovy.ui.GroovyMain", "-e",
                   "def m = [:]; (1..200).each { m[it % 7] = (m[it % 7] ?: 0) + it }; println m; "
                   "println((1..20).collect { it * it }.findAll { it % 3 == 1 }.sum())"],
        "jython": ["-cp", os.path.join(SHARE, "jython.jar"), "org.python.util.jython", "-c",
                   "import re\nd = {}\nfor w in 'the cat and the hat and the bat'.split(): d[w] = d.get(w, 0) + 1\n"
                   "print(sorted(d.items()))\nprint(re.sub(r'a(t)', r'o\\1', 'cat hat'))"],
        "clojure": ["-cp", os.path.join(SHARE, "clojure.jar"), "clojure.main", "-e",
                    "(println (frequencies (map #(mod % 5) (range 100)))) (println (reduce + (map * (range 10) (range 10))))"],
        "h2": ["-cp", os.path.join(SHARE, "h2.jar"), "org.h2.tools.Shell", "-url", "jdbc:h2:mem:t", "-sql",
               "create table t(id int primary key, v varchar(20)); insert into t values(1,'a'),(2,'b'),(3,'c'); "
               "select id, v, id*id from t order by id desc"],
    }


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run(java, agent, args, out_dir, timeout=240):
    args = [out_dir if a == "OUT" else a for a in args]
    cmd = [java, "-Xverify:all", "-Xcheck:jni"] + ([agent] if agent else []) + args
    result = javarun.run(cmd, timeout=timeout)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.agent_log


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.diff_files or cmp.funny_files:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


# The method each program starts in; javac and Jython end by System.exit,
# inside it.
ENTRY = {"javac": "com.sun.tools.javac.Main.main(", "groovy": "groovy.ui.GroovyMain.main(",
         "jython": "org.python.util.jython.main(", "clojure": "clojure.main.main(", "h2": "org.h2.tools.Shell.main("}


def frames_cover_callees(name, snapshot_dir):
    """Every thread's frames against their callees in the exit snapshot, and
    the entry method's time booked."""
    files = [f for f in os.listdir(snapshot_dir) if f.endswith(".snapshot")]
    expect(len(files) == 1, "%s: one snapshot at exit (%s)" % (name, files))
    if len(files) != 1:
        return
    snap = cvpsnapshot.read_snapshot(os.path.join(snapshot_dir, files[0]))
    frames, kids = snap.tables.get(8, {}), snap.children()
    worst = None
    entry_ns = 0
    for thread in snap.threads():
        times = snap.frame_times(thread["indexForTFI"])
        for frame, (time_ns, _) in times.items():
            if frame != 0 and thread["name"] == "main" and snap.method_name(frames[frame]["method"]).startswith(
                    ENTRY[name]):
                entry_ns += time_ns
            below = sum(times.get(k, (0, 0))[0] for k in kids.get(frame, []))
            if frame != 0 and below > 0 and (worst is None or time_ns / below < worst[0]):
                worst = (time_ns / below, thread["name"], snap.method_name(frames[frame]["method"]), time_ns, below)
    expect(worst is not None and worst[0] >= 1.0,
           "%s: no frame below its callees (tightest: %s)"
           % (name, worst and "%.4f, thread %s, %s %d ns, callees %d ns" % worst))
    expect(entry_ns > 0, "%s: %s...) has its time (%d ns)" % (name, ENTRY[name], entry_ns))


def comparable(text):
    """The program's own output: the agent's banner left out, and elapsed
    times (H2's shell prints them) written as one token."""
    lines = [line for line in text.splitlines() if not line.startswith("[Corvane Java Profiler")]
    return [re.sub(r"\d+ ms\b", "<t> ms", line) for line in lines]


def main():
    java, library, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    override = os.environ.get("CVP_REAL_PROGRAMS")
    chosen = override or (sys.argv[4] if len(sys.argv) > 4 else "all")
    if chosen == "all":
        chosen = None
    # Skipped only on a developer's own choice of programs.
    def cannot_run(why):
        if override:
            print("skip: " + why)
        else:
            expect(False, why)
    for name, args in programs(work).items():
        if chosen and name not in chosen.split(","):
            continue
        if "-cp" in args and not os.path.exists(args[args.index("-cp") + 1]):
            cannot_run("%s is not installed (scripts/install-deps.sh installs it)" % name)
            continue
        plain_out, traced_out = os.path.join(work, name + "-plain"), os.path.join(work, name + "-traced")
        os.makedirs(plain_out)
        os.makedirs(traced_out)
        snapshot_dir = os.path.join(work, name + "-snapshot")
        os.makedirs(snapshot_dir)
        agent = "-agentpath:%s=tracing,onexit=snapshot,tmpdir=%s,dir=%s" % (library, work, snapshot_dir)
        start = time.monotonic()
        status, plain, _ = run(java, None, args, plain_out)
        plain_s = time.monotonic() - start
        if status != 0:
            cannot_run("%s fails without the agent on this JDK (status %d): %s" % (name, status, plain[-300:]))
            continue
        start = time.monotonic()
        status, traced, log = run(java, agent, args, traced_out)
        print("%s: %.1f s without the agent, %.1f s under tracing" % (name, plain_s, time.monotonic() - start))
        expect(status == 0, "%s: exit 0 under tracing (got %d)" % (name, status))
        expect("VerifyError" not in traced and "VerifyError" not in log, name + ": no VerifyError")
        expect("WARNING: JNI" not in traced, name + ": no JNI warning")
        expect(comparable(traced) == comparable(plain), name + ": same output as without the agent")
        if name == "javac":
            expect(same_tree(plain_out, traced_out), name + ": the same class files")
        if status == 0:
            frames_cover_callees(name, snapshot_dir)
        if failures and failures[-1].startswith(name):
            print("--- output under tracing:\n" + traced[-3000:])
            print("--- agent log:\n" + log[-3000:])
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
