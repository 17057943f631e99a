#!/usr/bin/env bash
# Instrumentation throughput (CPU tracing: entry and exit calls in every
# method) of the library next to ASM doing the same kind of work
# (ClassReader -> entry/exit-inserting visitor -> ClassWriter with
# COMPUTE_FRAMES), on the same class files, in one run.
#
#   bench/instrumentation/compare.sh <build dir> [corpus dir or jar] [seconds]
#
# The default corpus is the JDK 17 runtime image as the classfile_corpus test
# extracts it (extracted here when missing). ASM comes from Debian's
# libasm-java and is warmed up before it is timed.
set -euo pipefail
build=$(realpath "$1")
jdk=/usr/lib/jvm/java-17-openjdk-amd64
corpus=${2:-$build/classfile-corpus/java-17-openjdk-amd64}
seconds=${3:-5}
asm=/usr/share/java/asm.jar
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -e "$corpus" ]; then
  "$jdk/bin/jimage" extract --dir "$corpus" "$jdk/lib/modules"
fi
[ -f "$asm" ] || { echo "ASM not found at $asm (Debian package libasm-java)" >&2; exit 1; }

classes=$build/bench/instrumentation/asm-harness
mkdir -p "$classes"
"$jdk/bin/javac" -nowarn -d "$classes" -cp "$asm" "$here/AsmTracing.java"

ours=$(CVP_CLASSFILE_CORPUS=$corpus "$build/bench/instrumentation/bench_instrumentation" \
         --benchmark_min_time="$seconds" --benchmark_format=json 2>/dev/null)
theirs=$("$jdk/bin/java" -Xms2g -Xmx2g -cp "$asm:$classes" AsmTracing "$corpus" "$seconds")

python3 - "$ours" "$theirs" <<'PY'
import json, re, sys
run = json.loads(sys.argv[1])["benchmarks"][0]
m = re.search(r"ASM (\S+): (\d+) classes, ([\d.]+) classes/s, ([\d.]+) us/class, (\d+) failed", sys.argv[2])
ours_cps = run["items_per_second"]
asm_cps = float(m.group(3))
print(f"corpus: {int(run['classes'])} classes ({int(run['changed'])} changed by us, {m.group(5)} refused by ASM's frame computation)")
print(f"{'':28}{'classes/s':>12}{'us/class':>10}")
print(f"{'cvpagent tracing':28}{ours_cps:12.0f}{1e6/ours_cps:10.2f}")
print(f"{'ASM ' + m.group(1) + ' COMPUTE_FRAMES':28}{asm_cps:12.0f}{1e6/asm_cps:10.2f}")
print(f"ratio: {ours_cps/asm_cps:.2f} x ASM (goal: 2 x)")
PY
