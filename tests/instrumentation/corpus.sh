#!/usr/bin/env bash
# Instruments real class files as the class-load hook does for tracing and
# allocation (classfile-roundtrip --instrument) and checks every result with
# the class-file checker: ASM's analyzer and the JVM's own verifier (module
# classes in a JVM whose modules are patched with them, -Xverify:all; jar
# classes through a child-first loader).
#
#   corpus.sh <classfile-roundtrip> <verify-classes> <callback classes dir> <work dir>
#
# By default a bounded sample (CI): a few modules of each JDK image and a few
# jars of /usr/share/java. CVP_INSTRUMENTATION_CORPUS=full takes every module
# of every image under /usr/lib/jvm and every jar of /usr/share/java.
# CVP_CORPUS_TOOL_ARGS adds options to the tool (probes: probe_corpus.sh);
# CVP_CORPUS_SAMPLE_MODULES, CVP_CORPUS_SAMPLE_JARS and CVP_CORPUS_BASE_EVERY
# change the sample; CVP_CORPUS_IMAGES names the directory of the extracted
# JDK images (default: the work dir), so that two runs share one extract.
#
# Not counted as failures: what the checker itself cannot answer on the
# original classes too (ASM asking for the hierarchy of primitive arrays,
# JDK-generated holder classes with access flags ASM refuses, Groovy's
# unnamed inner-class entries), and classes
# the JVM cannot resolve in the checker's loaders.
# The boot-mode checker skips the classes its JVM had loaded before (their
# own copies stay). Natives wrapped in java.base are not bound there (the
# agent registers the prefix), which may end the checker's JVM with an
# UnsatisfiedLinkError after its summary.
set -euo pipefail
tool=$1
verify=$2
callback=$3
work=$4
mode=${CVP_INSTRUMENTATION_CORPUS:-sample}
mkdir -p "$work"
status=0

sample_modules=${CVP_CORPUS_SAMPLE_MODULES:-java.sql java.logging java.naming jdk.compiler}
sample_jars=${CVP_CORPUS_SAMPLE_JARS:-commons-lang3 clojure-1.11.1 h2 groovy}
base_every=${CVP_CORPUS_BASE_EVERY:-20}
read -r -a tool_args <<<"${CVP_CORPUS_TOOL_ARGS:-}"

known='hierarchy questions are answered without loading|Invalid access flags|Invalid inner class name'

check() {  # check <label> <verify args...>
  local label=$1
  shift
  local out
  out=$("$verify" --quiet "$@" 2>&1 || true)
  local fails
  fails=$(grep -E "^(ASM|JVM) FAIL" <<<"$out" | grep -Ev "$known" || true)
  echo "$label: $(grep '^checked' <<<"$out" || echo 'no summary')"
  if [ -n "$fails" ] || ! grep -q '^checked' <<<"$out"; then
    head -50 <<<"$fails"
    grep -A20 "^JVM FAIL" <<<"$out" | grep -E "Location|Reason" -A1 | head -40 || true
    status=1
  fi
}

instrument() {  # instrument <output dir> <inputs...>
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  if ! "$tool" --instrument --quiet --all --out="$out" "${tool_args[@]}" "$@"; then
    status=1
  fi
}

declare -A seen=()
for home in /usr/lib/jvm/*; do
  [ -d "$home" ] || continue
  real=$(realpath "$home")
  [ -n "${seen[$real]:-}" ] && continue
  seen[$real]=1
  modules=$real/lib/modules
  jimage=$real/bin/jimage
  [ -f "$modules" ] && [ -x "$jimage" ] || continue
  image=${CVP_CORPUS_IMAGES:-$work}/image-$(basename "$real")
  stamp=$(stat -c '%s %Y' "$modules")
  if [ ! -f "$image.stamp" ] || [ "$(cat "$image.stamp")" != "$stamp" ]; then
    rm -rf "$image" "$image.stamp"
    "$jimage" extract --dir "$image" "$modules"
    echo "$stamp" > "$image.stamp"
  fi
  if [ "$mode" = full ]; then
    picked=$(cd "$image" && ls | grep -v '^java.base$')
  else
    picked=$sample_modules
  fi
  out=$work/out-$(basename "$real")
  rm -rf "$out"
  mkdir -p "$out"
  echo "== $real"
  for m in $picked; do
    [ -d "$image/$m" ] || continue
    instrument "$out/$m" "$image/$m"
  done
  check "$(basename "$real") modules" --java "$real" --callback "$callback" --boot --asm "$out"
  instrument "$out-base/java.base" "$image/java.base"
  if [ "$mode" = full ]; then
    check "$(basename "$real") java.base" --java "$real" --callback "$callback" --boot --asm "$out-base"
  else
    check "$(basename "$real") java.base (every ${base_every}th class)" --java "$real" --callback "$callback" \
      --boot --asm --sample "$base_every" "$out-base"
  fi
done

jars=()
if [ "$mode" = full ]; then
  mapfile -t jars < <(for j in /usr/share/java/*.jar; do realpath "$j"; done | sort -u)
else
  for n in $sample_jars; do
    [ -f "/usr/share/java/$n.jar" ] && jars+=("$(realpath "/usr/share/java/$n.jar")")
  done
fi
classpath=$(printf '%s:' /usr/share/java/*.jar)
for jar in "${jars[@]}"; do
  out=$work/jar-$(basename "$jar" .jar)
  instrument "$out" "$jar"
  check "$(basename "$jar")" --asm --jvm --classpath "$classpath$callback" "$out"
done
exit $status
