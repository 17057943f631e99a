#!/usr/bin/env python3
"""Classes built at run time that the VM accepts, in the agent on a real JVM
(-Xcheck:jni, -Xverify:all): HostileClasses checks from Java that each loads
and behaves as without the agent; this driver checks the exit, the console
and what the agent logged about the methods it left as they are.

Modes:
  default  the agent's default options (native wrapping, tracing and
           allocation passes);
  probes   the same with a probe on every method of the built classes
           (entry, return and exception blocks), and "insttimes" logging.

Usage: e2e_hostile_classes.py MODE JAVA LIBRARY CLASSES
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def main():
    mode, java, library, classes = sys.argv[1:5]
    options = ""
    if mode == "probes":
        options = "probe=hostile.probes.EveryMethodProbe,probeclasspath=%s,debug=insttimes" % classes
    agent = "-agentpath:" + library + ("=" + options if options else "")
    cmd = [java, "-Xcheck:jni", "-Xverify:all", agent, "-cp", classes, "hostile.HostileClasses"]
    result = javarun.run(cmd, 180)
    out = result.stdout.decode("utf-8", "replace")
    log = result.agent_log
    print(out[-3000:])
    expect(result.returncode == 0, "exit status %d" % result.returncode)
    expect("E2E-DONE" in out.splitlines(), "the program ran to its end")
    expect(not re.search(r"hs_err|VerifyError|ClassFormatError|Exception in thread", out),
           "no crash, verify or format error on the console")

    def logged(pattern, what):
        expect(re.search(pattern, log) is not None, what)

    # The tracing pass edits methods whose limits are above 32767, and
    # refuses the one whose return holds the whole stack.
    refused = "\n".join(line for line in log.splitlines() if "instrumented" in line)
    expect("Stack32768" not in refused, "the 32768-slot stack method is instrumented")
    expect("Locals40000" not in refused, "the method with 40001 locals is instrumented")
    logged(r"method hostile/gen/Stack65535\.s\(\)V cannot be instrumented: the callbacks would take the operand "
           r"stack past 65535", "the 65535-slot stack method is left as it is, logged")
    logged(r"native method hostile/gen/Clash\.foo\(\)I cannot be wrapped: the class has a method of the prefixed "
           r"name already", "the static native beside $$CVP$$foo stays native, logged")
    logged(r"native method hostile/gen/Clash\.bar\(\)I cannot be wrapped", "the instance native stays native, logged")
    logged(r"native method hostile/gen/LongName\.n+\(\)V cannot be wrapped: the prefixed name would be longer than "
           r"65535 bytes", "the native with the long name stays native, logged")
    # A class name with a line break stays on its log line.
    expect(not re.search(r"^(Break|AClass)", log, re.M), "class names with line breaks stay on one log line")
    logged(r"skipping non-CAFEBABE class hostile/gen/Not\\nAClass", "the bytes without magic are logged escaped")
    if mode == "probes":
        logged(r"hostile\.gen\.Rows\.rows\(\)I not instrumented by probe hostile\.probes\.EveryMethodProbe: the "
               r"exception table would pass 65535 rows", "the probe leaves the method with a full table as it is")
        logged(r"instrumentation of class hostile/gen/Line\\nBreak has taken", "the timing line escapes the name")
        # Interfaces get the tracing and allocation calls (probes stay with
        # classes): each built interface was changed, and still loaded.
        for name in ("Init49", "Init51", "Iface52", "Iface55"):
            logged(r"instrumentation of class hostile/gen/%s has taken \d+ ms changed=true" % name,
                   "the interface %s is instrumented" % name)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
