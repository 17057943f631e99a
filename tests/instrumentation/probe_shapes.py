#!/usr/bin/env python3
"""Probes applied offline to a fixture of code shapes (java/pshapes) by the
class-file tool, then run with verification forced on every JDK found: the
probes print every call they receive, and the output must be exactly
java/pshapes/expected.txt (arguments, `this`, return values, exceptions,
replaced results, parameters the body overwrote seen as they came in).
The rewritten classes also go through the class-file checker (ASM's
analyzer and the JVM's verifier), and once more through the tracing and
allocation pass after the probes, which must keep both working.

  probe_shapes.py <classfile-roundtrip> <java home> <work dir> <annotation sources> [<verify-classes>]
"""
import glob
import os
import shutil
import subprocess
import sys

tool, java_home, work, annotations = sys.argv[1:5]
verify = sys.argv[5] if len(sys.argv) > 5 else ""
here = os.path.dirname(os.path.abspath(__file__))
javac = os.path.join(java_home, "bin", "javac")
shutil.rmtree(work, ignore_errors=True)
dirs = {name: os.path.join(work, name) for name in ("ann", "classes", "probes", "out", "traced", "stub")}
for d in dirs.values():
    os.makedirs(d)

# Registration order: a method several probes select is rewritten by each in
# turn, so the order decides the order of the printed lines.
PROBES = ["Calls", "Typed", "Receiver", "Replace", "VoidExt", "Ctors"]


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stdout))
    return p.stdout


def sources(d):
    return sorted(glob.glob(os.path.join(d, "*.java")))


run([javac, "-d", dirs["ann"]] + sources(annotations))
run([javac, "-nowarn", "-d", dirs["classes"]] + sources(os.path.join(here, "java/pshapes")))
run([javac, "-nowarn", "-d", dirs["probes"], "-cp", dirs["classes"] + ":" + dirs["ann"]] +
    sources(os.path.join(here, "java/pprobes")))
run([javac, "-d", dirs["stub"], os.path.join(here, "java/stub/com/corvane/runtime/Callback.java")])
probe_args = ["--probe=" + os.path.join(dirs["probes"], "pprobes", p + ".class") for p in PROBES]

summary = run([tool, "--instrument", "--probes-only", "--all", "--out=" + dirs["out"]] + probe_args +
              [dirs["classes"]])
print(summary.strip())
run([tool, "--instrument", "--all", "--out=" + dirs["traced"]] + probe_args + [dirs["classes"]])

with open(os.path.join(here, "java/pshapes/expected.txt")) as f:
    expected = f.read().splitlines()

homes = [java_home] + sorted(h for h in glob.glob("/usr/lib/jvm/temurin-*")
                             if os.path.realpath(h) != os.path.realpath(java_home))
problems = []
for home in homes:
    java = os.path.join(home, "bin", "java")
    if not os.access(java, os.X_OK):
        continue
    runs = [
        ("probes", [dirs["out"], dirs["probes"]], lambda line: True),
        # The stand-in Callback prints its counts at the end; they are the
        # tracing fixture's business, here only the probes' lines count.
        ("probes+tracing", [dirs["traced"], dirs["probes"], dirs["stub"]],
         lambda line: not line.startswith(("CALL ", "ALLOC "))),
    ]
    for label, path, keep in runs:
        out = run([java, "-Xverify:all", "-Xcheck:jni", "-cp", ":".join(path), "pshapes.Main"])
        got = [line for line in out.splitlines() if keep(line)]
        if got != expected:
            diff = [("%3d: got %r, expected %r" % (i + 1, g, e))
                    for i, (g, e) in enumerate(zip(got + [""] * len(expected), expected + [""] * len(got)))
                    if g != e]
            problems.append("%s, %s: output differs\n%s" % (home, label, "\n".join(diff[:20])))
    print("%s: %d lines as expected" % (home, len(expected)))

if verify:
    classpath = dirs["probes"] + ":" + dirs["stub"]
    for d in (dirs["out"], dirs["traced"]):
        out = subprocess.run([verify, "--asm", "--jvm", "--classpath", classpath, d], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        if out.returncode != 0 or "FAIL" in out.stdout:
            problems.append("verify-classes %s:\n%s" % (d, out.stdout[-4000:]))
if problems:
    sys.exit("\n".join(problems))
print("probe shapes: %d lines as expected on %d JDKs" % (len(expected), len(homes)))
