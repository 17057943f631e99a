#!/usr/bin/env bash
# Builds the class-file fuzz target (the model, the class-load hook's steps,
# probe classes) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a while, seeded with classes of
# the installed JDK. Exit status 0 when the fuzzer found nothing.
#
#   fuzz/run.sh [seconds (default 60)] [work directory (default build/fuzz)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
work=${2:-$root/build/fuzz}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cxx=$(command -v clang++ || command -v clang++-14)
jdk=/usr/lib/jvm/java-17-openjdk-amd64

sources=("$root"/classfile/*.cpp "$root"/instrumentation/*.cpp
         "$root"/foundation/KAssert.cpp "$root"/foundation/KHashSlots.cpp "$root"/foundation/PrimeFinder.cpp
         "$root"/foundation/JVMTIGlobals.cpp "$root"/foundation/JVMTIHelpers.cpp "$root"/foundation/Globals.cpp
         "$root"/foundation/DebugSwitches.cpp "$root"/foundation/TextUtils.cpp "$root"/foundation/ModifiedUTF8.cpp
         "$root"/foundation/Sha1.cpp
         "$root"/probes/ProbeDescriptor.cpp "$root"/probes/ProbeDescriptors.cpp "$root"/probes/ProbeCreationResult.cpp
         "$root"/probes/CallbackParameters.cpp "$root"/probes/ProbePatterns.cpp
         "$root"/engines/AllocatingCalls.cpp
         "$root"/fuzz/classfile_fuzz.cpp "$root"/fuzz/FuzzSupport.cpp)
binary=$work/classfile_fuzz
# Rebuild when the binary is missing or any source is newer. (No "ls -t | head"
# here: under pipefail, head leaving early kills ls with SIGPIPE whenever the
# listing of long paths takes more than one write, and the script stops.)
stale=false
[ -x "$binary" ] || stale=true
for f in "${sources[@]}" "$root"/classfile/*.h "$root"/instrumentation/*.h "$root"/probes/*.h "$root"/fuzz/run.sh; do
  if [ "$f" -nt "$binary" ]; then stale=true; break; fi
done
if $stale; then
  # One object per source, compiled on up to four cores, then linked.
  objects=$work/objects
  rm -rf "$objects"
  mkdir -p "$objects"
  export cxx root jdk objects
  printf '%s\n' "${sources[@]}" | xargs -P "$(( $(nproc) < 4 ? $(nproc) : 4 ))" -I{} sh -c \
    '"$cxx" -std=c++17 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
       -I"$root" -I"$jdk/include" -I"$jdk/include/linux" -c "$1" -o "$objects/$(echo "${1#$root/}" | tr / _).o"' sh {}
  "$cxx" -fsanitize=fuzzer,address,undefined "$objects"/*.o -o "$binary"
fi

seeds=$work/seeds
if [ ! -d "$seeds" ]; then
  rm -rf "$work/extract"
  "$jdk/bin/jimage" extract --include 'regex:/java.base/java/(lang|util)/[A-Z][A-Za-z$]*\.class' \
    --dir "$work/extract" "$jdk/lib/modules"
  mkdir -p "$seeds"
  mapfile -t classes < <(find "$work/extract" -name '*.class' -size -24k | sort)
  cp "${classes[@]:0:400}" "$seeds/"
  rm -rf "$work/extract"
fi
# Probe classes of the tests, when the build made them next to the work
# directory, reach the probe checks that JDK classes (no probe annotation)
# never get to.
for probe in "$work"/../probe-fixtures/classes/probefix/*.class; do
  [ -f "$probe" ] && cp -n "$probe" "$seeds/"
done
corpus=$work/corpus
mkdir -p "$corpus"
cd "$work"
ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus" "$seeds"
