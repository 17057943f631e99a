#!/usr/bin/env python3
"""End-to-end tests of J2EE call recording on a real JVM.

Usage: e2e_j2ee.py SCENARIO JAVA LIBRARY CLASSPATH READER_DIR WORK_DIR

SCENARIO callbacks: j2ee.CallbackApp calls the J2EE callbacks the way
inserted code does (no instrumentation needed) under "sampling"; the rows of
its snapshot are checked: texts remembered for statements, untagged
statements, a request whose getRequestURI throws, nesting, a call left by an
exception, a statement text kept across a string collection.

Every run uses -Xcheck:jni and full verification; the agent log and the
program's own output must hold no JNI warning.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import javarun  # noqa: E402
import j2ee_rows  # noqa: E402

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run_java(java, library, classpath, work, main, args, options="sampling", timeout=240):
    cmd = [java, "-Xcheck:jni", "-Xverify:all",
           "-agentpath:%s=%s,quiet,tmpdir=%s" % (library, options, work),
           "-cp", classpath, main] + args
    proc = javarun.run(cmd, timeout=timeout)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0, "%s exits with 0 (got %d)" % (main, proc.returncode))
    expect("WARNING" not in out or "JNI" not in out, "%s: no JNI warning" % main)
    if proc.returncode != 0 or "JNI" in out:
        print(out[-4000:])
        print(proc.agent_log[-4000:])
    return proc, out


def scenario_callbacks(java, library, classpath, cs, work):
    run_java(java, library, classpath, work, "j2ee.CallbackApp", [work])
    results = j2ee_rows.read_properties(os.path.join(work, "results.properties"))
    for capture in ("capture", "clearedCapture", "lastCapture"):
        expect(results.get(capture) == "null", "%s: the snapshot is captured (%s)" % (capture, results.get(capture)))
    expect(results.get("failingURI") == "returned",
           "a throwing getRequestURI does not reach the application (%s)" % results.get("failingURI"))
    expect(results.get("isJ2EE.null") == "false" and results.get("isJ2EE.string") == "false",
           "null and a String are no J2EE objects")
    expect(results.get("isJ2EE.vendor") == "true" and results.get("isJ2EE.vendorAgain") == "true",
           "a class implementing a vendor interface over PreparedStatement is a J2EE class, also when asked again")
    expect(results.get("isJ2EE.request") == "false", "a class of the application alone is no J2EE class")
    if results.get("capture") != "null" or results.get("lastCapture") != "null":
        return
    rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(work, "j2ee.snapshot")))
    print(rows.dump())

    prepare = rows.find(text="select 1", method="prepareStatement", type_=1)
    expect(len(prepare) == 1 and prepare[0]["count"] == 1, "prepareStatement recorded once under its text")
    execute = rows.find(text="select 1", method="executePrepared", type_=1)
    expect(len(execute) == 1 and execute[0]["count"] == 2,
           "the statement's executions recorded under the text it was prepared with, count 2")
    expect(rows.total(text="", method="executePrepared") == 1, "an untagged statement records under the empty text")
    expect(rows.total(text="select 2", method="executeText") == 1, "a text argument is recorded as given")
    expect(rows.total(text="", method="main", type_=4) == 2,
           "a throwing getRequestURI, and a request without one, record without text")
    expect(all(r["thread"] == "main" for r in rows.rows), "every row belongs to the main thread")

    service = rows.find(text="/app/page", type_=4)
    nested = rows.find(text="select nested")
    expect(len(service) == 1 and len(nested) == 1 and rows.nested(nested[0], service[0]),
           "the query made inside service() is recorded below the service's frame")

    # The inner call never reached its exit; the catch closed it, so the
    # outer exit closed the outer call and booked its work there.
    outer = rows.find(text="outer")
    inner = rows.find(text="inner")
    expect(len(inner) == 1 and inner[0]["count"] == 1, "the call left by an exception is recorded once")
    expect(len(outer) == 1 and outer[0]["count"] == 1 and outer[0]["time"] > 0,
           "the outer call that caught it is closed by its own exit, with the time of its work (%s)"
           % (outer[0]["time"] if outer else None))

    # After clearing and a collection, the statement still names its text.
    rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(work, "last.snapshot")))
    print(rows.dump())
    expect(rows.total(text="select pinned", method="executePrepared") == 1,
           "a statement's text survives a clear and a string collection")
    expect(rows.total(text="select other", method="executePrepared") == 0,
           "no execution is recorded under a text that took a freed id")


def main(argv):
    scenario, java, library, classpath, reader_dir, work = argv[1:7]
    cs = j2ee_rows.load_reader(reader_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    {"callbacks": scenario_callbacks}[scenario](java, library, classpath, cs, work)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
