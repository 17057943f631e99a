#!/usr/bin/env python3
"""What Java code sees of native wrapping, on a real JVM (-Xcheck:jni,
-Xverify:all).

Streams: SerialForms writes objects of Serializable classes with natives
and no serialVersionUID of their own (directly, through a super class,
Externalizable, member and inner classes, enums, a record) without the
agent, and a run with the agent reads them back; then the reverse. Every run
must print the same serialVersionUIDs and object states, and under the agent
the natives must have been wrapped (else the check proves nothing).

Effects: WrappingEffects prints what reflection and a call of an unbound
native show, and each row must be what the table below says for a run
without the agent, with its default options, and with "disablenatives".

Usage: e2e_serial_forms.py JAVA LIBRARY CLASSES WORKDIR
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


# Methods with the native prefix under the agent's default options: every
# native is wrapped, private ones and those of enums included.
WRAPPED = {
    "forms.Fixtures$Direct": 4, "forms.Fixtures$ViaSuper": 1, "forms.Fixtures$Ext": 1,
    "forms.Fixtures$ProtectedMember": 1, "forms.Fixtures$PrivateMember": 1, "forms.Fixtures$ConcreteMember": 0,
    "forms.Fixtures$AbstractMember": 1, "forms.Fixtures$Outer": 0, "forms.Fixtures$Outer$Inner": 1,
    "forms.Fixtures$Colour": 1, "forms.Fixtures$Colour$1": 1, "forms.Fixtures$Point": 0,
    "forms.Fixtures$Declared": 1, "forms.Fixtures$PrivateNatives": 2,
}

P = "forms.WrappingEffects$Plain"
S = "forms.WrappingEffects$Serial"
# row: (without the agent, default options, disablenatives). A wrapped native
# becomes a Java method of the same name and modifiers less "native", beside
# a native of the prefixed name with all of them; a class that may be
# Serializable gets its default serialVersionUID declared.
EFFECTS = {
    "plain.methods": ("3", "6", "3"),
    "plain.fields": ("0", "0", "0"),
    "plain.unbound": ("public native", "public", "public native"),
    "plain.$$CVP$$unbound": ("absent", "public native", "absent"),
    "plain.unboundStatic": ("static native", "static", "static native"),
    "plain.$$CVP$$unboundStatic": ("absent", "static native", "absent"),
    "plain.hidden": ("private native", "private", "private native"),
    "plain.$$CVP$$hidden": ("absent", "private native", "absent"),
    "plain.unbound.error": ("UnsatisfiedLinkError:'int_%s.unbound(int)'" % P,
                            "UnsatisfiedLinkError:'int_%s.$$CVP$$unbound(int)'" % P,
                            "UnsatisfiedLinkError:'int_%s.unbound(int)'" % P),
    "plain.unbound.frames": ("unbound@native", "$$CVP$$unbound@native,unbound@line-1", "unbound@native"),
    "plain.unboundStatic.error": ("UnsatisfiedLinkError:'void_%s.unboundStatic()'" % P,
                                  "UnsatisfiedLinkError:'void_%s.$$CVP$$unboundStatic()'" % P,
                                  "UnsatisfiedLinkError:'void_%s.unboundStatic()'" % P),
    "plain.unboundStatic.frames": ("unboundStatic@native", "$$CVP$$unboundStatic@native,unboundStatic@line-1",
                                   "unboundStatic@native"),
    # ObjectStreamClass reads a declared value through reflection, which
    # initialises the class; Java 17 computes a default one only when asked
    # for it (see effects_for for later runtimes).
    "serial.initialisedByLookup": ("false", "true", "false"),
    "serial.methods": ("1", "2", "1"),
    "serial.unbound": ("protected native", "protected", "protected native"),
    "serial.fields": ("none", "private_static_final_synthetic:long:serialVersionUID", "none"),
    "serial.unbound.error": ("UnsatisfiedLinkError:'long_%s.unbound()'" % S,
                             "UnsatisfiedLinkError:'long_%s.$$CVP$$unbound()'" % S,
                             "UnsatisfiedLinkError:'long_%s.unbound()'" % S),
    "serial.unbound.frames": ("unbound@native", "$$CVP$$unbound@native,unbound@line-1", "unbound@native"),
}


def effects_for(java):
    """The table for the runtime: Temurin 25 initialises a Serializable class
    at ObjectStreamClass.lookup with or without a declared value."""
    settings = subprocess.run([java, "-XshowSettings:properties", "-version"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=True).stdout.decode("utf-8", "replace")
    feature = int(re.search(r"java\.specification\.version = (\d+)", settings).group(1))
    table = dict(EFFECTS)
    if feature >= 25:
        table["serial.initialisedByLookup"] = ("true", "true", "true")
    return table


def run_java(java, library, options, classes, args, what):
    cmd = [java, "-Xcheck:jni", "-Xverify:all"]
    if options is not None:
        cmd.append("-agentpath:" + library + ("=" + options if options else ""))
    result = javarun.run(cmd + ["-cp", classes] + args, 120)
    out = result.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    expect(result.returncode == 0 and "E2E-DONE" in lines, "%s ran to its end" % what)
    if result.returncode != 0 or "E2E-DONE" not in lines:
        print(out[-3000:])
    return lines


def lines_of(lines, kind):
    return [line for line in lines if line.startswith(kind + " ")]


def check_streams(java, library, classes, workdir):
    first = os.path.join(workdir, "without-agent.ser")
    second = os.path.join(workdir, "with-agent.ser")
    runs = [
        ("written without the agent", None, ["write", first]),
        ("read back under the agent", "", ["read", first]),
        ("written under the agent", "", ["write", second]),
        ("read back without the agent", None, ["read", second]),
    ]
    outputs = [(what, options, run_java(java, library, options, classes, ["forms.SerialForms"] + args, what))
               for what, options, args in runs]
    reference = outputs[0][2]
    expect(len(lines_of(reference, "suid")) == len(WRAPPED), "every class has its serialVersionUID printed")
    for what, options, lines in outputs[1:]:
        expect(lines_of(lines, "suid") == lines_of(reference, "suid"),
               "%s: the serialVersionUIDs of the run without the agent" % what)
        expect(lines_of(lines, "object") == lines_of(reference, "object"),
               "%s: the objects' state as written" % what)
    for what, options, lines in outputs:
        for line in lines_of(lines, "wrapped"):
            _, name, count = line.split(" ")
            want = WRAPPED.get(name, -1) if options is not None else 0
            expect(int(count) == want, "%s: %s has %s prefixed methods, expected %d" % (what, name, count, want))


def check_effects(java, library, classes):
    effects = effects_for(java)
    modes = [("without the agent", None), ("default options", ""), ("disablenatives", "disablenatives")]
    for column, (what, options) in enumerate(modes):
        rows = {}
        for line in lines_of(run_java(java, library, options, classes, ["forms.WrappingEffects"], what), "row"):
            _, name, value = line.split(" ", 2)
            rows[name] = value
        for name, values in effects.items():
            expect(rows.get(name) == values[column],
                   "%s: %s is %s (expected %s)" % (what, name, rows.get(name), values[column]))


def main():
    java, library, classes, workdir = sys.argv[1:5]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    check_streams(java, library, classes, workdir)
    check_effects(java, library, classes)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
