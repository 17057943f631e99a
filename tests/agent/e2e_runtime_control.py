#!/usr/bin/env python3
"""End-to-end: the README's example of run-time control, demo/RuntimeControlDemo.java,
as the README prints it and as a user runs it (-Xcheck:jni, -Xverify:all).

- The README's copy of the program is the file, line for line.
- Run under the agent with no options, as the README shows it: the start-up
  says once that the options ask for no snapshot; the program starts
  sampling (true), stops it (2) and captures a snapshot of the stretch
  between, which holds work() with CPU time and nothing of setUp(), which ran
  before; the exit adds nothing, as a snapshot was captured after the stop.
- The same with a snapshot path in a directory that does not exist: the
  capture answers the system's reason, and the exit says that what was
  recorded is not written.
- Without the agent the program runs and says it was not profiled.

Usage: e2e_runtime_control.py JAVA LIBRARY CLASSES READER_DIR README WORK_DIR
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402
from checks import NONE_ASKED, STOPPED, expect, finish  # noqa: E402

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "RuntimeControlDemo.java")


def readme_block(readme):
    """The README's java block that holds the class."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if line.strip() == "```java":
            end = lines.index("```", i + 1)
            block = lines[i + 1:end]
            if any(l.startswith("public class RuntimeControlDemo") for l in block):
                return "\n".join(block) + "\n"
    return None


def said(text, line):
    return [l for l in text.splitlines() if l.endswith("]: " + line)]


def main():
    java, library, classes, reader_dir, readme, work = sys.argv[1:7]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    block = readme_block(readme)
    expect(block == open(DEMO, encoding="utf-8").read(), "the README prints demo/RuntimeControlDemo.java as it is")

    agent = "-agentpath:" + library
    base = [java, "-Xcheck:jni", "-Xverify:all", agent, "-cp", classes, "RuntimeControlDemo"]
    snapshot = os.path.join(work, "window.snapshot")
    proc = javarun.run(base + [snapshot], timeout=300)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0, "the program exits cleanly (status %d)" % proc.returncode)
    expect("started true, stopped 2, snapshot %s" % snapshot in out.splitlines(),
           "sampling started (true), stopped (2), the snapshot captured")
    expect(len(said(out, NONE_ASKED)) == 1 and len(said(proc.agent_log, NONE_ASKED)) == 1,
           "the start-up says once that the options ask for no snapshot, on the console and in the log")
    expect("snapshot on exit" not in out.replace(NONE_ASKED, ""), "the exit says nothing more")
    if os.path.isfile(snapshot):
        snap = cs.read_snapshot(snapshot)
        times = {}
        for _, _, name, t, _ in snap.call_tree():
            times[name] = times.get(name, 0) + t
        work_ms = times.get("RuntimeControlDemo.work()V", 0) / 1e6
        expect(work_ms > 0, "work() is in the snapshot (%.0f ms)" % work_ms)
        expect("RuntimeControlDemo.setUp()V" not in times, "setUp(), before sampling started, is not")
    else:
        expect(False, "the snapshot is written")
        print(out[-3000:])

    missing = os.path.join(work, "missing", "window.snapshot")
    proc = javarun.run(base + [missing], timeout=300)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0, "missing directory: the program exits cleanly (status %d)" % proc.returncode)
    expect("started true, stopped 2, Cannot open file to write snapshot: No such file or directory"
           in out.splitlines(), "missing directory: the capture answers the reason")
    expect(len(said(out, STOPPED)) == 1 and len(said(proc.agent_log, STOPPED)) == 1,
           "missing directory: the exit says once that what was recorded is not written")

    proc = javarun.run([java, "-Xcheck:jni", "-cp", classes, "RuntimeControlDemo", snapshot], timeout=300)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0 and "not profiled: java was started without -agentpath:<path>/libcvpagent.so"
           in out.splitlines(), "without the agent: runs and says it was not profiled")

    finish()


if __name__ == "__main__":
    main()
