#!/usr/bin/env bash
# The test command's last step removes the host's marker area only when
# nobody uses it (marker_tool remove-host-if-unused); here the same step on
# the test build's own segments: kept while a live process has a record,
# removed once none has.
# Usage: marker_cleanup_test.sh <marker_tool> <area key, 0x...>
set -u
tool="$1"
area_key=$(printf '0x%08x' "$2")
mutex_key=$(printf '0x%08x' $(($2 + 1)))
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
segments() {  # the test's segments that exist, by key
  ipcs -m | awk -v a="$area_key" -v m="$mutex_key" '$1 == a || $1 == m { print $1 }' | sort | tr '\n' ' '
}

"$tool" remove
# This shell is the live process.
"$tool" full $$ && "$tool" lock 0 || fail "cannot forge the records"
out=$("$tool" remove-if-unused)
status=$?
[ "$status" -eq 0 ] || fail "in use: status $status, expected 0"
[ "$out" = "marker_tool: the test marker area is in use (process $$)" ] || fail "in use: said '$out'"
[ "$(segments)" = "$area_key $mutex_key " ] || fail "in use: segments left '$(segments)', expected both"

sleep 0 &
dead=$!
wait "$dead"
"$tool" full "$dead" || fail "cannot forge the records"
out=$("$tool" remove-if-unused)
status=$?
[ "$status" -eq 0 ] || fail "unused: status $status, expected 0"
[ -z "$out" ] || fail "unused: said '$out'"
[ -z "$(segments)" ] || fail "unused: segments left '$(segments)'"

"$tool" remove
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the clean-up keeps an area in use and removes an unused one"
