#!/usr/bin/env python3
"""End-to-end tests of the agent side of probes on a real JVM (-Xcheck:jni,
-Xverify:all): ProbeAgentApp checks the answers of the probe natives from
Java; this driver checks the exit, the console and the agent log.

Cases:
  runtime  default start-up (built-in probes absent: one quiet log entry),
           then registration by name and by bytecode with good and hostile
           input, addProbePaths with a directory and a jar, getProbes,
           unregistration;
  startup  probe=, probeclasspath=, probebootclasspath= at start-up, and the
           same with probewarningsaserrors (two runs);
  race     registration and unregistration while threads define classes the
           probe selects (each definition pausing in its superclass's loading):
           when one returns, every class defined before has the new probe set;
  star     a "*" probe registered at run time retransforms every loaded class;
           a Java agent makes one class's retransformation fail.

Usage: e2e_probe_agent.py CASE JAVA LIBRARY BUILD_DIR
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

BUILT_IN = ["AWTEvents", "Databases", "FileStreams", "FileChannels", "RandomAccessFiles", "Servlets", "Sockets",
            "Threads"]
OSGI = "com.corvane.probes.builtin.OSGiFelixSupport"
failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run(java, library, options, classpath, args, extra_jvm=(), timeout=180):
    agent = "-agentpath:" + library + ("=" + options if options else "")
    cmd = [java, "-Xcheck:jni", "-Xverify:all"] + list(extra_jvm) + [agent, "-cp", classpath,
                                                                        "probeagent.ProbeAgentApp"] + args
    result = javarun.run(cmd, timeout)
    out = result.stdout.decode("utf-8", "replace")
    for line in out.splitlines():
        if line.startswith("FAIL"):
            print(line)
    expect(result.returncode == 0, "%s: exit status %d" % (args[0], result.returncode))
    expect("E2E-DONE" in out.splitlines(), "%s: the program ran to its end: %s" % (args[0], out[-2000:]))
    expect(not re.search(r"warning|hs_err|VerifyError|Exception in thread", out, re.I),
           "%s: no JVM warning, verify error or crash on the console: %s" % (args[0], out[-2000:]))
    return out, result.agent_log


def log_entries(log):
    """The log's entries: a line with the log prefix and its continuation lines."""
    entries = []
    for line in log.splitlines():
        match = re.match(r"\[Corvane Java Profiler [^\]]*\] \[[0-9.]+\]: (.*)$", line)
        if match:
            entries.append(match.group(1))
        elif entries:
            entries[-1] += "\n" + line
    return entries


def check_built_ins_quiet(out, log, names):
    """Built-in probes absent from the archive: one line of information
    names them, no error does, and nothing of it reaches the console."""
    holding = [e for e in log_entries(log) if "com.corvane.probes.builtin" in e]
    wanted = ("built-in probes not in this build, so not registered: %s (com.corvane.probes.builtin)"
              % ", ".join(n[len("com.corvane.probes.builtin."):] for n in names))
    expect(holding == [wanted], "one log line names each absent built-in probe once: %r" % holding)
    expect("Error: probe class com.corvane.probes.builtin" not in log, "no built-in probe's error is logged")
    expect("com.corvane.probes.builtin" not in out and "Error" not in out, "the console shows no probe line")


def case_runtime(java, library, build):
    out, log = run(java, library, "", os.pathsep.join([build + "/app", build + "/probes"]),
                   ["runtime", build + "/probes", build + "/jarprobe.jar"])
    check_built_ins_quiet(out, log, ["com.corvane.probes.builtin." + n for n in BUILT_IN] + [OSGI])
    entries = log_entries(log)
    expect("Successfully registered probe classes: 1\n  Registered: probeagent.probes.CountingProbe" in entries,
           "registration by name is logged")
    # A directory lists the two class files in its own order.
    expect(any(sorted(e.split("\n")) == ["  Registered: probeagent.probes.OuterProbe",
                                          "  Registered: probeagent.probes.OuterProbe$Inner",
                                          "Successfully registered probe classes: 2"] for e in entries),
           "a probe and its nested probe are registered together")
    expect("Unregistered probe classes: 1\n  Unregistered: probeagent.probes.CountingProbe" in entries,
           "unregistration is logged")
    expect("Unregistered probe classes: 0" in entries, "unregistering nothing is logged with 0")
    expect(any(e.startswith("probe path #1 skipped") for e in entries) and
           any(e.startswith("probe path #2 skipped") for e in entries), "null and empty probe paths are skipped")
    expect(any("probe class with such name already registered and will be replaced" in e for e in entries),
           "the replacement warning is logged")


def case_startup(java, library, build):
    paths = "probeclasspath=%s/probedir,probeclasspath=%s/probes,probebootclasspath=%s/bootprobe.jar" % (
        build, build, build)
    probes = "probe=probeagent.probes.OptionProbe,probe=probeagent.probes.BootProbe,probe=probeagent.probes.WarnProbe"
    out, log = run(java, library, "builtinprobes=none," + paths + "," + probes, build + "/app", ["startup"])
    check_built_ins_quiet(out, log, [OSGI])
    entries = log_entries(log)
    expect("Successfully registered probe classes: 3\n  Registered: probeagent.probes.BootProbe\n"
           "  Registered: probeagent.probes.OptionProbe\n  Registered: probeagent.probes.WarnProbe" in entries,
           "the probes of the options are registered at start-up")
    expect(any("Warning: probe class probeagent.probes.WarnProbe" in e for e in entries),
           "the warning of a start-up probe is logged")

    out, log = run(java, library, "probewarningsaserrors," + paths + ",probe=probeagent.probes.OptionProbe,"
                   "probe=probeagent.probes.WarnProbe", build + "/app", ["strict"])
    entries = log_entries(log)
    expect(not any(e.startswith("Successfully registered probe classes") for e in entries),
           "strict: nothing is registered")
    expect(any("Warning: probe class probeagent.probes.WarnProbe" in e for e in entries),
           "strict: the warning that refused the probes is logged")
    expect("Warning" not in out, "strict: the console shows no probe message")


def case_race(java, library, build):
    out, log = run(java, library, "", os.pathsep.join([build + "/app", build + "/probes"]), ["race", build + "/probes"])
    expect("left as it is" not in log, "every racing class was instrumented: %s" %
           [e for e in log_entries(log) if "left as it is" in e][:3])
    # The one definition that fails on purpose (at the end): one change waits
    # it out; no racing definition is ever given up on.
    gave_up = [e for e in log_entries(log) if "did not end within" in e]
    expect(len(gave_up) == 1, "one registration gave up waiting, for the failed definition: %s" % gave_up[:3])


def case_star(java, library, build):
    poison = "-javaagent:%s/poison.jar=%s/victim2/probeagent/Victim.class" % (build, build)
    out, log = run(java, library, "debug=retransform,debug=insttimes", os.pathsep.join([build + "/app", build + "/probes"]),
                   ["star", build + "/probes"], extra_jvm=[poison])
    entries = log_entries(log)
    selected = [int(m.group(1)) for e in entries for m in [re.match(r"Classes to retransform: (\d+) \(registerByName\)", e)]
                if m]
    expect(len(selected) == 1 and selected[0] >= 300, "the * probe selects every loaded class: %s" % selected)
    if selected:
        listed = [e for e in entries if e.startswith("Classes to retransform: %d (registerByName)" % selected[0])][0]
        for name in ("java.lang.Thread", "java.lang.String", "probeagent.StarTarget", "probeagent.Victim"):
            expect("\n  To retransform: %s\n" % name in listed + "\n", "%s is selected" % name)
    failed = re.findall(r"Class retransform failed for (\S+):", log)
    expect(failed and set(failed) == {"probeagent.Victim"},
           "only the poisoned class fails its retransformation: %s" % sorted(set(failed))[:10])
    # Classes loaded before the agent's own stay as they are: the hook does
    # not even time them ("insttimes"), retransformed or not.
    timed = set(re.findall(r"\] instrumentation of class (\S+) has taken", log))
    expect("probeagent/StarTarget" in timed, "the hook handled StarTarget")
    early = sorted(timed & {"java/lang/Object", "java/lang/Thread", "java/lang/String", "java/lang/Class"})
    expect(not early, "classes loaded before the agent's stay as they are: %s" % early)
    # Every class the VM defined reported its end: no change waited out its bound.
    expect("did not end within" not in log, "no probe change gave up waiting for a class definition")
    expect(any(e.startswith("Classes to retransform: ") and e.endswith("(unregister)") or
               "(unregister)\n" in e for e in entries), "unregistration retransforms too")


def main():
    case, java, library, build = sys.argv[1:5]
    {"runtime": case_runtime, "startup": case_startup, "race": case_race, "star": case_star}[case](java, library, build)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
