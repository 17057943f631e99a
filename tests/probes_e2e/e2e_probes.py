#!/usr/bin/env python3
"""Probes end to end on a real JVM.

Usage: e2e_probes.py MODE JAVA LIBRARY APP_CLASSES PROBE_CLASSES BOOT_PROBE_CLASSES READER_DIR WORK_DIR

probee2e.app.ProbeSuite calls methods of every shape the probes meet and
checks, from the Java side, what each call returned or threw and exactly
what the probes observed (see ProbeSuite.java). This runner starts it:

MODE startup: every probe named by probe= options, found through
  probeclasspath=PROBE_CLASSES (not on the class path), and a probe on a
  java.base class found through probebootclasspath=BOOT_PROBE_CLASSES.
MODE startup-tracing: the same with CPU tracing, the probes read from a jar;
  the tracing pass runs over the probed code.
MODE byname: no probes at start-up; the program adds a jar of the probes
  with Core.addProbePaths and registers them by name over loaded classes,
  once more over themselves (replacing them), unregisters part, then all,
  and registers them again.
MODE bytecode: the same through Core.registerProbesByBytecode, the probe
  classes on the class path, with CPU tracing: the classes retransformed
  for the probes go through the tracing pass again.

In the tracing runs the program captures a snapshot at its end, and the
exact invocation counts of one probed method and of the probe callbacks
it calls show that the tracing pass counted the probed code.

Every run uses -Xverify:all and -Xcheck:jni. Besides the program's own
verdict the runner checks its exit status and the agent log: each
registration lists every probe class, the unregistrations name the removed
ones, methods the IoProbe cannot serve are logged, and nothing failed to
verify or to instrument.
"""

import os
import re
import shutil
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

PACKAGE = "probee2e.probes."
ANNOTATION = b"Lcom/corvane/probes/MethodPattern;"
IO_WARNING = ("Warning: probee2e.app.Io.%s(java.lang.String) not instrumented by probe probee2e.probes.IoProbe"
              " because probe callbacks throw exceptions non-thrown in the method")

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def probe_files(probe_classes):
    directory = os.path.join(probe_classes, "probee2e", "probes")
    return directory, sorted(os.listdir(directory))


def top_level_probes(probe_classes):
    """The names the program and the options register, in the program's order."""
    _, files = probe_files(probe_classes)
    return [PACKAGE + f[:-len(".class")] for f in files if f.endswith(".class") and "$" not in f]


def probe_classes_with_patterns(probe_classes):
    """Every class carrying the pattern annotation: what one registration of all yields."""
    directory, files = probe_files(probe_classes)
    names = set()
    for f in files:
        with open(os.path.join(directory, f), "rb") as data:
            if ANNOTATION in data.read():
                names.add(PACKAGE + f[:-len(".class")])
    return names


def make_jar(probe_classes, path):
    directory, files = probe_files(probe_classes)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as jar:
        for f in files:
            jar.write(os.path.join(directory, f), "probee2e/probes/" + f)
    return path


def log_lists(log, title, item):
    """Each log entry "<title><count>" followed by "\n  <item><name>" lines: (count, names) pairs."""
    found = []
    for match in re.finditer(re.escape(title) + r"(\d+)((?:\n  " + re.escape(item) + r"[^\n]*)*)", log):
        names = [line[len("  " + item):] for line in match.group(2).split("\n") if line]
        found.append((int(match.group(1)), names))
    return found


# Flow.classify runs seven times per phase of the program; six calls
# return, one throws. Phases (all, with FlowProbe in force): start-up 1, 1;
# by name 6, 4 (it also registers over the registered probes); by bytecode 5, 3.
CLASSIFY = "probee2e.app.Flow.classify(I)I"
CALLBACKS = {"onEnter(Ljava/lang/Object;)V": 7, "onReturn(Ljava/lang/Object;)V": 6,
             "onUncaughtException(Ljava/lang/Throwable;)V": 1}
PHASES = {"startup": (1, 1), "byname": (6, 4), "bytecode": (5, 3)}


def check_traced_counts(reader_dir, snapshot, suite_mode):
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    snap = cvpsnapshot.read_snapshot(snapshot)
    frames = snap.tables.get(8, {})
    counts = {}
    for fid, (_, count) in snap.frame_times().items():
        row = frames.get(fid)
        if row is None:
            continue
        name = snap.method_name(row["method"])
        parent = frames.get(row["parent"])
        parent_name = snap.method_name(parent["method"]) if parent is not None else ""
        key = (name, parent_name)
        counts[key] = counts.get(key, 0) + count
    phases, probed = PHASES[suite_mode]
    called = sum(c for (name, _), c in counts.items() if name == CLASSIFY)
    expect(called == 7 * phases, "traced: %s called %d times (got %d)" % (CLASSIFY, 7 * phases, called))
    for callback, per_phase in CALLBACKS.items():
        name = PACKAGE + "FlowProbe." + callback
        got = counts.get((name, CLASSIFY), 0)
        expect(got == per_phase * probed,
               "traced: %s called %d times from classify (got %d)" % (name, per_phase * probed, got))


def main(argv):
    mode, java, library, app_classes, probe_classes, boot_probe_classes, reader_dir, work = argv[1:9]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    probes = top_level_probes(probe_classes)
    registered = probe_classes_with_patterns(probe_classes)
    # dir=: the snapshot that tracing writes at exit stays in the work directory.
    options = ["tmpdir=" + work, "dir=" + work]
    classpath = app_classes
    suite_mode = mode
    path_arg = []
    if mode in ("startup", "startup-tracing"):
        suite_mode = "startup"
        where = probe_classes if mode == "startup" else make_jar(probe_classes, os.path.join(work, "probes.jar"))
        if mode == "startup-tracing":
            options.append("tracing")
        options += ["probe=" + p for p in probes] + ["probeclasspath=" + where]
        options += ["probe=probee2e.boot.BootProbe", "probebootclasspath=" + boot_probe_classes]
        registered.add("probee2e.boot.BootProbe")
    elif mode == "byname":
        path_arg = [make_jar(probe_classes, os.path.join(work, "probes.jar"))]
    elif mode == "bytecode":
        classpath = app_classes + os.pathsep + probe_classes
        options.append("tracing")
    tracing = "tracing" in options
    snapshot = os.path.join(work, "probes.snapshot")
    properties = ["-Dprobee2e.snapshot=" + snapshot] if tracing else []
    cmd = [java, "-Xcheck:jni", "-Xverify:all", "-agentpath:%s=%s" % (library, ",".join(options))] + properties + [
           "-cp", classpath, "probee2e.app.ProbeSuite", suite_mode, probe_classes] + path_arg
    # Generous: under the sanitizer build one run takes two minutes.
    proc = javarun.run(cmd, timeout=270)
    out = proc.stdout.decode("utf-8", "replace")
    log = proc.agent_log
    print(out)
    expect(proc.returncode == 0, "the program exits with 0 (got %d)" % proc.returncode)
    summary = re.search(r"probe suite %s: (\d+) checks, (\d+) failures" % suite_mode, out)
    expect(summary is not None and int(summary.group(1)) > 0 and summary.group(2) == "0",
           "every check of the program passed (%s)" % (summary.group(0) if summary else "no summary"))
    expect("VerifyError" not in out and "VerifyError" not in log, "no class fails verification")
    expect(not re.search(r"WARNING.*JNI|JNI.*WARNING", out), "no JNI warning")
    expect("cannot be instrumented" not in log, "every probed method is also instrumented for the other passes")

    registrations = log_lists(log, "Successfully registered probe classes: ", "Registered: ")
    expected_count = {"startup": 1, "byname": 3, "bytecode": 2}[suite_mode]
    expect(len(registrations) == expected_count,
           "%d registration(s) logged (got %d)" % (expected_count, len(registrations)))
    for count, names in registrations:
        user = set(n for n in names if n.startswith("probee2e."))
        expect(user == registered and count == len(names),
               "a registration lists the %d probe classes (count %d, missing %s, extra %s)"
               % (len(registered), count, sorted(registered - user), sorted(user - registered)))
    if suite_mode == "byname":
        expect(log.count("probe class with such name already registered and will be replaced") == len(registered),
               "the registration over the registered probes warns once per probe class")
    if suite_mode != "startup":
        removals = log_lists(log, "Unregistered probe classes: ", "Unregistered: ")
        nested = set(n for n in registered if n.startswith(PACKAGE + "EnterResults$"))
        expect(len(removals) == 2 and set(removals[0][1]) == nested and removals[0][0] == len(nested)
               and set(removals[1][1]) == registered - nested and removals[1][0] == len(registered - nested),
               "the unregistrations name the nested probes of EnterResults, then the rest (%s)"
               % [(c, len(n)) for c, n in removals])
    for method in ("readB", "readC"):
        expect(IO_WARNING % method in log, "logged: Io.%s is not probed by IoProbe" % method)
    expect(IO_WARNING % "readA" not in log and IO_WARNING % "readD" not in log,
           "methods declaring IOException are not reported")
    if tracing and os.path.exists(snapshot):
        check_traced_counts(reader_dir, snapshot, suite_mode)
    else:
        expect(not tracing, "the snapshot is written")
    if failures:
        print(log[-6000:])
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
