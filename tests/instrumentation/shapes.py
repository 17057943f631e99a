#!/usr/bin/env python3
"""Instruments a fixture of code shapes (java/ishapes) for tracing and
allocation, runs it with verification forced and a counting Callback stand-in
(java/stub), and checks that it prints what it printed uninstrumented and
that the callbacks counted exactly the calls and allocations it made.

  shapes.py <classfile-roundtrip> <java home> <work dir>
"""
import os
import shutil
import subprocess
import sys

tool, java_home, work = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))
javac = os.path.join(java_home, "bin", "javac")
java = os.path.join(java_home, "bin", "java")
shutil.rmtree(work, ignore_errors=True)
stub = os.path.join(work, "stub")
classes = os.path.join(work, "classes")
out = os.path.join(work, "out")
ids = os.path.join(work, "ids.txt")
for d in (stub, classes, out):
    os.makedirs(d)

def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stdout))
    return p.stdout

run([javac, "-d", stub, os.path.join(here, "java/stub/com/corvane/runtime/Callback.java")])
run([javac, "-nowarn", "-d", classes, "-cp", stub, os.path.join(here, "java/ishapes/Shapes.java"),
     os.path.join(here, "java/ishapes/Natives.java")])
plain = run([java, "-Xverify:all", "-cp", classes + ":" + stub, "ishapes.Shapes"])
print(run([tool, "--instrument", "--all", "--out=" + out, "--ids=" + ids, classes]).strip())
traced = run([java, "-Xverify:all", "-Xcheck:jni", "-cp", out + ":" + stub, "ishapes.Shapes"])

results = [l for l in traced.splitlines() if not l.startswith(("CALL ", "ALLOC "))]
if results != plain.splitlines():
    sys.exit("instrumented output differs:\n%s\n--- expected:\n%s" % ("\n".join(results), plain))

names = {}
with open(ids) as f:
    for line in f:
        i, cls, method, desc = line.split()
        names[int(i)] = (cls, method, desc)
calls = {}
for l in traced.splitlines():
    if l.startswith("CALL "):
        _, i, entries, exits = l.split()
        cls, method, desc = names[int(i)]
        calls[(cls.split("/")[-1], method, desc)] = (int(entries), int(exits))
allocs = {l.split()[1]: int(l.split()[2]) for l in traced.splitlines() if l.startswith("ALLOC ")}

# (entries, exits): exceptions leave without an exit call.
expected_calls = {
    ("Shapes", "leaf", "(I)I"): (1000, 1000),
    ("Shapes", "fib", "(I)I"): (177, 177),
    ("Shapes", "sw", "(I)I"): (5, 5),
    ("Shapes", "thrower", "(I)V"): (12, 0),
    ("Shapes", "catcher", "()I"): (1, 1),
    ("Shapes", "wide", "(JDI)D"): (1, 1),
    ("Shapes", "arrays", "()I"): (1, 1),
    ("Shapes", "nodes", "()I"): (1, 1),
    ("Shapes", "loopWithEarlyReturn", "(Ljava/util/List;)Ljava/lang/String;"): (1, 1),
    ("Shapes", "<clinit>", "()V"): (1, 1),
    ("Shapes$Node", "<init>", "(Lishapes/Shapes$Node;I)V"): (8, 8),
    ("Shapes$Node", "<init>", "(IZ)V"): (2, 2),
}
problems = []
for key, want in expected_calls.items():
    if calls.get(key) != want:
        problems.append("%s: %s, expected %s" % (key, calls.get(key), want))
expected_allocs = {
    "ishapes.Shapes$Node": 8,          # 5 in the loop, 2 + 1 from the flagged constructor
    "java.lang.IllegalStateException": 4,
    "[[I": 1, "[Ljava.lang.String;": 1, "[J": 1, "[Ljava.lang.Object;": 1,
    "java.lang.StringBuilder": 1, "java.util.ArrayList": 2,
    "[I": 1,                            # the static initialiser's table
}
for key, want in expected_allocs.items():
    if allocs.get(key) != want:
        problems.append("allocation %s: %s, expected %s" % (key, allocs.get(key), want))
natives = run([java, "-Xverify:all", "-cp", out + ":" + stub, "ishapes.Natives"]).strip()
if natives != "unbound 'int ishapes.Natives.$$CVP$$f(int)'":
    problems.append("the parent's native wrapper called: " + natives)
if problems:
    sys.exit("\n".join(problems) + "\n--- output:\n" + traced)
print("shapes: output unchanged, %d methods counted, %d allocation kinds" % (len(calls), len(allocs)))
