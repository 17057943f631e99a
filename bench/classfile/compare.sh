#!/usr/bin/env bash
# Parse + write throughput of the class-file model next to ASM's
# ClassReader -> ClassWriter round trip, on the same class files, in one run.
#
#   bench/classfile/compare.sh <build dir> [corpus dir or jar] [seconds]
#
# The default corpus is the JDK 17 runtime image as the classfile_corpus test
# extracts it (extracted here when missing). ASM comes from Debian's
# libasm-java (/usr/share/java/asm.jar) and is warmed up before it is timed.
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

classes=$build/bench/classfile/asm-harness
mkdir -p "$classes"
"$jdk/bin/javac" -d "$classes" -cp "$asm" "$here/AsmRoundTrip.java"

ours=$(CVP_CLASSFILE_CORPUS=$corpus "$build/bench/classfile/bench_classfile" \
         --benchmark_min_time="$seconds" --benchmark_format=json 2>/dev/null)
theirs=$("$jdk/bin/java" -Xms2g -Xmx2g -cp "$asm:$classes" AsmRoundTrip "$corpus" "$seconds")

python3 - "$ours" "$theirs" <<'PY'
import json, re, sys
run = json.loads(sys.argv[1])["benchmarks"][0]
m = re.search(r"ASM (\S+): (\d+) classes, ([\d.]+) classes/s, ([\d.]+) MB/s, ([\d.]+) us/class", sys.argv[2])
ours_cps = run["items_per_second"]; ours_mbs = run["bytes_per_second"] / (1024 * 1024)
asm_cps = float(m.group(3)); asm_mbs = float(m.group(4))
print(f"corpus: {int(run['classes'])} classes")
print(f"{'':24}{'classes/s':>12}{'MB/s':>10}{'us/class':>10}{'allocs/class':>14}")
print(f"{'cvpagent ClassFile':24}{ours_cps:12.0f}{ours_mbs:10.1f}{1e6/ours_cps:10.2f}{run['allocs_per_class']:14.1f}")
print(f"{'ASM ' + m.group(1):24}{asm_cps:12.0f}{asm_mbs:10.1f}{1e6/asm_cps:10.2f}{'-':>14}")
print(f"ratio: {ours_cps/asm_cps:.2f} x ASM")
PY
