#!/usr/bin/env bash
# Round trip of real class files through the class-file model: every class of
# every JDK runtime image under /usr/lib/jvm (extracted with that JDK's own
# jimage into the build directory, once per image) and every jar under
# /usr/share/java. Each class must come back byte for byte, and every
# StackMapTable must decode and re-encode to the same frames.
#
#   corpus.sh <classfile-roundtrip binary> <work directory>
set -euo pipefail
tool=$1
work=$2
mkdir -p "$work"
status=0
found=0
declare -A seen=()
for home in /usr/lib/jvm/*; do
  [ -d "$home" ] || continue
  real=$(realpath "$home")
  [ -n "${seen[$real]:-}" ] && continue
  seen[$real]=1
  modules=$real/lib/modules
  jimage=$real/bin/jimage
  [ -f "$modules" ] && [ -x "$jimage" ] || continue
  found=1
  dir=$work/$(basename "$real")
  stamp=$(stat -c '%s %Y' "$modules")
  if [ ! -f "$dir.stamp" ] || [ "$(cat "$dir.stamp")" != "$stamp" ]; then
    rm -rf "$dir" "$dir.stamp"
    "$jimage" extract --dir "$dir" "$modules"
    echo "$stamp" > "$dir.stamp"
  fi
  echo "== $real"
  "$tool" --frames --quiet "$dir" || status=1
done
if [ "$found" = 0 ]; then
  echo "no JDK runtime image found under /usr/lib/jvm" >&2
  exit 1
fi
jars=()
if compgen -G "/usr/share/java/*.jar" > /dev/null; then
  mapfile -t jars < <(for j in /usr/share/java/*.jar; do realpath "$j"; done | sort -u)
fi
if [ ${#jars[@]} -gt 0 ]; then
  echo "== /usr/share/java (${#jars[@]} jars)"
  "$tool" --frames --quiet "${jars[@]}" || status=1
fi
exit $status
