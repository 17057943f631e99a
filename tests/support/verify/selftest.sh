#!/usr/bin/env bash
# The checker passes what javac makes: its own classes (from a directory and
# from a jar on stdin), both ways.
#   selftest.sh <verify-classes> <jdk home> <work directory>
set -euo pipefail
verify=$1
jdk=$2
work=$3
rm -rf "$work"
mkdir -p "$work/src" "$work/classes"
cat > "$work/src/Sample.java" <<'JAVA'
import java.util.function.IntSupplier;
public class Sample {
  long total;
  Sample(int n) { this(n > 0 ? "x" : null, n); }
  Sample(String s, long n) { total = s == null ? n : n * 2; }
  static int pick(int k) {
    switch (k) { case 1: return 10; case 7: return 70; default: break; }
    try { return Integer.parseInt("" + k); } catch (NumberFormatException e) { return -1; }
  }
  static IntSupplier later(int k) { return () -> pick(k); }
}
JAVA
"$jdk/bin/javac" -d "$work/classes" "$work/src/Sample.java"
out=$("$verify" --asm --jvm "$work/classes")
echo "$out"
grep -q "^checked 1 classes: 0 asm failures, 0 jvm failures, 0 unresolved, 0 skipped$" <<<"$out"
(cd "$work/classes" && "$jdk/bin/jar" cf "$work/sample.jar" .)
out=$("$verify" --asm --jvm --quiet - < "$work/sample.jar")
echo "$out"
grep -q "^checked 1 classes: 0 asm failures, 0 jvm failures" <<<"$out"
out=$("$verify" --asm --quiet - < "$work/classes/Sample.class")
grep -q "^checked 1 classes: 0 asm failures" <<<"$out"
