#!/usr/bin/env python3
"""End-to-end: the VM's Exception and ExceptionCatch events are on only
while something reads them, in a real JVM (-Xcheck:jni, -Xverify:all).

Exception telemetry reads both; CPU tracing the throws; J2EE timing the
catches. The options switch them at load, the Core natives at run time;
with debug=exceptions the agent logs the events' state at load and at each
change, and whether the VM (GetCapabilities) says it holds their
capability, which is the only place these show (the VM does not say
otherwise, and the cost of a throw is not for a test to time). Where
telemetry is on, the exceptions thrown meanwhile must be counted exactly:
the events came back. Where the options leave nothing that reads the
events (disableall), the capability is not taken, and exception telemetry
asked for at run time is refused with a log line; tracing asked for then
finds no instrumented class and needs no event.

Usage: e2e_exception_events.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

ON_OFF = {"on": True, "off": False}
BOTH = (True, True)
NONE = (False, False)
THROWS = (True, False)
CATCHES = (False, True)
# Tracing started by Core.startCPUProfiling calibrates first: on and off
# once before it runs for real.
TRACING = [THROWS, NONE, THROWS]

# Agent options, the program's steps, the events' states (Exception,
# ExceptionCatch) from load on, the UnsupportedOperationExceptions the
# snapshot counts (None: no snapshot taken), and whether the capability is
# held (also what telemetry-on answers, telemetry being off before it).
CASES = [
    ("", ["throw20", "snapshot"], [BOTH], 20, True),
    ("disableexceptiontelemetry", ["throw20"], [NONE], None, True),
    ("disableexceptiontelemetry", ["throw10", "telemetry-on", "throw30", "snapshot", "telemetry-off", "throw5"],
     [NONE, BOTH, NONE], 30, True),
    ("disableexceptiontelemetry", ["tracing-on", "throw10", "tracing-off"], [NONE] + TRACING + [NONE], None, True),
    ("disableexceptiontelemetry,tracing,noj2ee", ["throw10", "tracing-off"], [NONE] + TRACING + [NONE], None,
     True),
    ("disableexceptiontelemetry,sampling", ["throw10"], [NONE, CATCHES], None, True),
    # Tracing keeps the throws' event when telemetry goes.
    ("tracing,noj2ee", ["telemetry-off", "throw10", "tracing-off"], [BOTH, THROWS, NONE], None, True),
    # Telemetry alone keeps the capability.
    ("disabletracing,disablej2ee", ["throw20", "snapshot"], [BOTH], 20, True),
    # Nothing left to read the events: no capability, and nothing else
    # changes when telemetry or tracing is asked for at run time.
    ("disableall", ["telemetry-on", "tracing-on", "throw20", "tracing-off", "snapshot"], [NONE], 0, False),
    ("sampling,disableall", ["throw10"], [NONE], None, False),
    ("disableexceptiontelemetry,disabletracing,disablej2ee", ["telemetry-on", "throw5"], [NONE], None, False),
]

REFUSAL = "exception telemetry not switched on: the start-up options disableexceptiontelemetry, " \
          "disabletracing and disablej2ee (or disableall, which sets all three) left out"

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def counted_exceptions(reader_dir, path):
    sys.path.insert(0, reader_dir)
    import cvpsnapshot  # noqa: E402
    snap = cvpsnapshot.read_snapshot(path)
    return sum(row["count"] for row in snap.tables.get(17, {}).values()
               if row["stamp"] > 0 and snap.string(row["classSid"]) == "java.lang.UnsupportedOperationException")


def run_case(java, library, classes, reader_dir, work, options, steps, states, count, held):
    what = "'%s' %s" % (options, " ".join(steps))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    snapshot = os.path.join(work, "run.snapshot")
    args = ["snapshot=" + snapshot if s == "snapshot" else s for s in steps]
    agent = "-agentpath:%s=%sdebug=exceptions,quiet,tmpdir=%s,dir=%s" % (
        library, options + "," if options else "", work, work)
    proc = javarun.run([java, "-Xcheck:jni", "-Xverify:all", agent, "-cp", classes, "ExceptionEventsApp"] + args,
                       timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    ok = proc.returncode == 0 and "done" in out and "WARNING" not in out
    expect(ok, "%s: the program runs through (status %d)" % (what, proc.returncode))
    if not ok:
        print(out[-3000:])
        print(proc.agent_log[-3000:])
        return
    thrown = sum(int(s[len("throw"):]) for s in steps if s.startswith("throw"))
    expect("caught=%d done" % thrown in out, "%s: the program caught all %d exceptions" % (what, thrown))
    lines = re.findall(r"exception events: Exception (on|off), ExceptionCatch (on|off); capability (held|not held)",
                       proc.agent_log)
    seen = [(ON_OFF[a], ON_OFF[b]) for a, b, _ in lines]
    expect(seen == states, "%s: events %s, expected %s" % (what, seen, states))
    expect(all((c == "held") == held for _, _, c in lines),
           "%s: the capability %s" % (what, "held" if held else "not held"))
    expect("Cannot switch the JVMTI event" not in proc.agent_log, what + ": no refused event switch")
    if "telemetry-on" in steps:
        expect("telemetry-on=%s" % ("true" if held else "false") in out,
               "%s: switching telemetry on answers %s" % (what, held))
        expect((REFUSAL in proc.agent_log) != held, "%s: %s" % (what, "no refusal logged" if held else "the refusal logged"))
    if count is not None:
        expect("capture=null" in out, what + ": the snapshot was written")
        got = counted_exceptions(reader_dir, snapshot) if os.path.exists(snapshot) else None
        expect(got == count, "%s: %s exceptions counted, expected %d" % (what, got, count))


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    for k, (options, steps, states, count, held) in enumerate(CASES):
        run_case(java, library, classes, reader_dir, os.path.join(work, "case%d" % k), options, steps, states, count,
                 held)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
